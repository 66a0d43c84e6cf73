import { useState } from 'preact/hooks';
import { api } from '../../bridge/api';
import type { MemoryUsage } from '../../bridge/types';
import { MemoryGauge } from './MemoryGauge';
import type { TabProps } from './tab';
import { usePoll } from './poll';
import { gameFolderText, gb, memoryFigures } from './rules';

export interface SystemTabProps extends TabProps {
  onOpenFolder: () => void;
}

function Row({ label, value, ok }: { label: string; value: string; ok?: boolean }) {
  return (
    <div class="row">
      <span class="label">{label}</span>
      <span class={ok ? 'value ok' : 'value'}>{value}</span>
    </div>
  );
}

export function SystemTab({ settings, system, onOpenFolder }: SystemTabProps) {
  const [usage, setUsage] = useState<MemoryUsage | null>(null);
  usePoll(api.memoryUsage, 1000, setUsage);
  const memory = memoryFigures(usage, system);
  return (
    <>
      <div class="system-row">
        <MemoryGauge toplam={memory.total} kullanilan={memory.used} oyun={memory.game} />
        <div class="card card-pad">
          <div class="card-label">Donanım</div>
          <Row label="İşlemci" value={`${system.cpuCount} çekirdek`} />
          <Row label="Toplam bellek" value={`${gb(system.totalMemoryMb)} GB`} />
          <Row label="Ayrılabilir üst sınır" value={`${gb(system.maxMemoryMb)} GB`} />
          <Row label="Önerilen" value={`${gb(system.recommendedMemoryMb)} GB`} ok />
        </div>
      </div>
      <div class="card card-pad">
        <div class="card-label">Oyun klasörü</div>
        <div class="folder-line">
          <div class="path-box">{gameFolderText(settings, system)}</div>
          <button type="button" class="btn btn-sm" onClick={onOpenFolder}>
            Aç
          </button>
        </div>
        <div class="set-hint">Oyun dosyaları, modlar ve ekran görüntüleri burada tutuluyor.</div>
      </div>
    </>
  );
}
