import { useEffect, useState } from 'preact/hooks';
import logo from '../assets/logo.png';
import { api, onUpdateProgress } from '../bridge/api';
import type { UpdateCheck, UpdateProgressEvent } from '../bridge/types';
import { Divider } from '../components/Divider';
import { OrnateFrame } from '../components/OrnateFrame';
import { formatBytes } from '../format';
import { downloadPercent } from '../progress';
import { useShown } from '../useShown';

export const UPDATE_STEPS = [
  { stage: 'indiriliyor', label: 'İndiriliyor' },
  { stage: 'kuruluyor', label: 'Kuruluyor' },
  { stage: 'yeniden-basliyor', label: 'Yeniden başlatılıyor' },
] as const;

interface UpdateProgress {
  stage: string;
  downloaded: number;
  total: number;
}

const START: UpdateProgress = { stage: 'indiriliyor', downloaded: 0, total: 0 };

// The later stages carry no byte counts, so the last ones stay.
function advance(current: UpdateProgress, payload: UpdateProgressEvent): UpdateProgress {
  const next = { ...current, stage: payload.stage };
  if ('downloaded' in payload && typeof payload.downloaded === 'number') {
    next.downloaded = payload.downloaded;
  }
  if ('total' in payload && typeof payload.total === 'number') next.total = payload.total;
  return next;
}

function stepIndex(stage: string): number {
  return Math.max(
    0,
    UPDATE_STEPS.findIndex((step) => step.stage === stage),
  );
}

function ProgressBlock({ progress }: { progress: UpdateProgress }) {
  const current = stepIndex(progress.stage);
  const downloading = progress.stage === 'indiriliyor';
  const percent = downloading ? downloadPercent(progress.downloaded, progress.total) : 100;
  const indeterminate = downloading && percent === null;
  return (
    <div class="progress">
      <div class="progress-head">
        <span class="progress-stage">{UPDATE_STEPS[current].label}…</span>
        {downloading && percent !== null && <span class="progress-pct">%{percent}</span>}
      </div>
      <div
        class="track"
        role="progressbar"
        aria-label="Güncelleme"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={indeterminate ? undefined : (percent ?? 100)}
      >
        <div
          class={indeterminate ? 'fill fill-sweep' : 'fill'}
          style={indeterminate ? undefined : { width: `${percent ?? 100}%` }}
        />
      </div>
      {downloading && percent !== null && (
        <div class="progress-bytes">
          {formatBytes(progress.downloaded)} / {formatBytes(progress.total)}
        </div>
      )}
    </div>
  );
}

function StepList({ stage }: { stage: string }) {
  const current = stepIndex(stage);
  return (
    <ol class="steps">
      {UPDATE_STEPS.map((step, i) => {
        let mark = '';
        if (i < current) mark = 'passed';
        else if (i === current) mark = 'current';
        return (
          <li key={step.stage} class={mark ? `step ${mark}` : 'step'}>
            <span class="step-dot" />
            {step.label}
          </li>
        );
      })}
    </ol>
  );
}

export interface UpdateScreenProps {
  info: UpdateCheck;
}

export function UpdateScreen({ info }: UpdateScreenProps) {
  const [pressed, setPressed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [progress, setProgress] = useState<UpdateProgress>(START);
  const shown = useShown();

  useEffect(() => {
    let cancel: (() => void) | undefined;
    const take = shown.handler((payload: UpdateProgressEvent) =>
      setProgress((current) => advance(current, payload)),
    );
    // A subscription that stands only after the screen went away is cancelled.
    shown(onUpdateProgress(take), (late) => late()).then(
      (c) => (cancel = c),
      () => undefined,
    );
    return () => cancel?.();
  }, [shown]);

  const install = () => {
    setPressed(true);
    setError(null);
    setProgress(START);
    shown.take(
      api.installUpdate(),
      () => undefined,
      (reason) => {
        setError(String(reason));
        setPressed(false);
      },
    );
  };

  return (
    <>
      {/* Outside the screen: its entry transform would carry a fixed frame along. */}
      <OrnateFrame />
      <main class="login screen">
        <div class="login-col">
          <div class="login-head rise-in">
            <img class="login-logo" src={logo} alt="Morven Hald" draggable={false} />
            <h1 class="login-sub">Güncelleme mevcut</h1>
          </div>
          <section class="update-box rise-in delay-120">
            <span class="version-badge">v{info.version}</span>
            <p class="update-line">Yeni sürüm hazır.</p>
            <Divider />
            {pressed ? (
              <>
                <ProgressBlock progress={progress} />
                <StepList stage={progress.stage} />
                <p class="hint update-hint">Birazdan hazır.</p>
              </>
            ) : (
              <>
                {error && (
                  <p class="error" role="alert">
                    {error}
                  </p>
                )}
                <button type="button" class="play update-go" onClick={install}>
                  GÜNCELLE
                </button>
              </>
            )}
          </section>
          <p class="update-must rise-in delay-300">Oynamak için güncellemen gerekiyor.</p>
        </div>
      </main>
    </>
  );
}
