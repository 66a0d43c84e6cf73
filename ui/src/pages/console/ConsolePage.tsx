import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api } from '../../bridge/api';
import type { LogLine } from '../../bridge/types';
import {
  formatCount,
  LOG_FILTERS,
  levelCounts,
  nearEnd,
  visibleLines,
  type LogFilter,
} from './logLines';
import { CircleAlertIcon, ListIcon, TriangleIcon } from '../shared/icons';
import { PageHead } from '../shared/PageHead';
import { SearchField } from '../shared/SearchField';
import { useShown } from '../../useShown';
import './console.css';

// What the root hands this page; it is created when shown and dropped when left,
// so each visit reads its data afresh.
export interface ConsolePageProps {
  running: boolean;
}

// While the game runs the log is read again this often.
export const LOG_POLL_MS = 2000;
const LOG_LIMIT = 800;

export function ConsolePage({ running }: ConsolePageProps) {
  const [lines, setLines] = useState<LogLine[] | null>(null);
  const [filter, setFilter] = useState<LogFilter>('hepsi');
  const [search, setSearch] = useState('');
  const [stick, setStick] = useState(true);
  const boxRef = useRef<HTMLDivElement>(null);
  const shown = useShown();

  const load = useCallback(() => {
    shown.take(api.gameLog(LOG_LIMIT), setLines, () => setLines([]));
  }, [shown]);

  // Shown, and each time the game starts or ends: one load at once; while it
  // runs, another every two seconds.
  useEffect(() => {
    load();
    if (!running) return undefined;
    const timer = setInterval(load, LOG_POLL_MS);
    return () => clearInterval(timer);
  }, [running, load]);

  const visible = useMemo(() => visibleLines(lines ?? [], filter, search), [lines, filter, search]);
  const counts = useMemo(() => levelCounts(lines ?? []), [lines]);

  useLayoutEffect(() => {
    const el = boxRef.current;
    if (stick && el) el.scrollTop = el.scrollHeight;
  }, [visible, stick]);

  const copy = () => {
    const text = visible.map((l) => l.text).join('\n');
    try {
      navigator.clipboard.writeText(text).catch(() => undefined);
    } catch {
      // No clipboard service: nothing is copied.
    }
  };

  return (
    <section class="page console-page">
      <PageHead
        kicker="Tanı"
        title="Konsol"
        line="Oyunun günlüğü. Bir sorun olduğunda buradaki satırlar sebebini gösteriyor."
      />
      <div class="stat-row console-stats">
        <StatTile caption="Toplam satır" value={counts.all} icon={<ListIcon size={18} />} />
        <StatTile
          caption="Uyarı"
          value={counts.warn}
          tone="warn"
          icon={<TriangleIcon size={18} />}
        />
        <StatTile
          caption="Hata"
          value={counts.error}
          tone="err"
          icon={<CircleAlertIcon size={18} />}
        />
      </div>
      <div class="toolbar console-toolbar">
        <div class="tabs" role="tablist">
          {LOG_FILTERS.map((f) => (
            <button
              type="button"
              role="tab"
              key={f.filter}
              aria-selected={f.filter === filter}
              class={f.filter === filter ? 'tab on' : 'tab'}
              onClick={() => setFilter(f.filter)}
            >
              {f.label}
            </button>
          ))}
        </div>
        <SearchField placeholder="Günlükte ara…" value={search} onInput={setSearch} />
        {running ? (
          <span class="badge badge-ok">
            <span class="dot" />
            Oyun açık
          </span>
        ) : (
          <span class="badge">
            <span class="dot dot-off" />
            Oyun kapalı
          </span>
        )}
        <button type="button" class="btn btn-sm" onClick={load}>
          Yenile
        </button>
        <button type="button" class="btn btn-sm" onClick={copy}>
          Kopyala
        </button>
      </div>
      <div
        class="card console-log"
        ref={boxRef}
        role="log"
        onScroll={(e) => setStick(nearEnd(e.currentTarget))}
      >
        {lines === null ? (
          <p class="console-note">Yükleniyor…</p>
        ) : visible.length === 0 ? (
          <p class="console-note">
            {lines.length === 0
              ? 'Henüz günlük yok. Oyunu bir kez başlattığınızda burada satırlar belirir.'
              : 'Bu süzgeçle eşleşen satır yok.'}
          </p>
        ) : (
          visible.map((l, i) => (
            <div class={`console-line lvl-${l.level}`} key={i}>
              {l.time !== '' && <span class="console-time">{l.time}</span>}
              <span class="console-text">{l.text}</span>
            </div>
          ))
        )}
      </div>
    </section>
  );
}

interface StatTileProps {
  caption: string;
  value: number;
  icon: preact.ComponentChildren;
  tone?: 'warn' | 'err';
}

function StatTile({ caption, value, icon, tone }: StatTileProps) {
  return (
    <div class={tone ? `card stat ${tone}` : 'card stat'}>
      <div class="stat-icon">{icon}</div>
      <div class="stat-text">
        <div class="stat-caption">{caption}</div>
        <div class="stat-value">{formatCount(value)}</div>
      </div>
    </div>
  );
}
