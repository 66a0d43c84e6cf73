import type { GpuPreference } from '../../bridge/types';
import { MemoryCard } from './MemoryCard';
import { SelectRow } from './SelectRow';
import { SetLine } from './SetLine';
import { ToggleSwitch } from './ToggleSwitch';
import type { TabProps } from './tab';
import { GPU_CHOICES, parseResolution, RESOLUTION_CHOICES, resolutionValue } from './rules';

export function GameTab(props: TabProps) {
  const { settings, edit } = props;
  return (
    <>
      <MemoryCard {...props} />
      <div class="card card-pad">
        <div class="card-label">Görüntü</div>
        <SelectRow
          baslik="Çözünürlük"
          ipucu="Oyun penceresinin açılış boyutu."
          value={resolutionValue(settings.width, settings.height)}
          options={RESOLUTION_CHOICES}
          onChange={(v) => edit(parseResolution(v))}
        />
        <div class="set-gap" />
        <SetLine title="Tam ekran" hint="Oyun doğrudan tam ekranda açılır.">
          <ToggleSwitch
            on={settings.fullscreen}
            onToggle={() => edit({ fullscreen: !settings.fullscreen })}
            label="Tam ekran"
          />
        </SetLine>
      </div>
      <div class="card card-pad">
        <div class="card-label">Ekran kartı</div>
        <SelectRow
          baslik="Tercih"
          ipucu="Yalnızca bu oyun için geçerli; diğer uygulamalarınız etkilenmez."
          value={settings.gpu}
          options={GPU_CHOICES}
          onChange={(v) => edit({ gpu: v as GpuPreference })}
        />
      </div>
    </>
  );
}
