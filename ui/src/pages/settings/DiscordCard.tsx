import { useState } from 'preact/hooks';
import { api } from '../../bridge/api';
import type { PresenceState } from '../../bridge/types';
import { SetLine } from './SetLine';
import { ToggleSwitch } from './ToggleSwitch';
import { usePoll } from './poll';

export interface DiscordCardProps {
  on: boolean;
  onToggle: () => void;
}

// The presence switch and, while it is on, what the chat client last said. The
// state is asked for whether the switch is on or off.
export function DiscordCard({ on, onToggle }: DiscordCardProps) {
  const [presence, setPresence] = useState<PresenceState | null>(null);
  usePoll(api.discordState, 2000, setPresence);
  return (
    <div class="card card-pad">
      <div class="card-label">Discord</div>
      <SetLine
        title="Discord'da görün"
        hint={
          <>
            Launcher açıkken arkadaşlarınız sizi <b>Morven Hald MC</b>
            {'\u00a0'}oynuyor olarak görür. Discord kapalıysa bir şey olmaz.
          </>
        }
      >
        <ToggleSwitch on={on} onToggle={onToggle} label="Discord'da görün" />
      </SetLine>
      {on && presence && (
        <div class="presence-line">
          <span class={presence.connected ? 'dot' : 'dot dot-off'} />
          <span>{presence.message}</span>
        </div>
      )}
    </div>
  );
}
