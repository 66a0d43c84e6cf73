import type { CloseBehaviour } from '../../bridge/types';
import { DiscordCard } from './DiscordCard';
import { SelectRow } from './SelectRow';
import { SetLine } from './SetLine';
import type { TabProps } from './tab';
import { CLOSE_CHOICES } from './rules';

export interface LauncherTabProps extends TabProps {
  account: string;
  onSignOut: () => void;
}

export function LauncherTab({ settings, edit, account, onSignOut }: LauncherTabProps) {
  return (
    <>
      <div class="card card-pad">
        <div class="card-label">Hesap</div>
        <SetLine
          title={<span class="account-name">{account}</span>}
          hint="Adınızı değiştirmek için siteden kullanıcı adınızı değiştirin."
        >
          <button type="button" class="btn btn-sm" onClick={onSignOut}>
            Çıkış yap
          </button>
        </SetLine>
      </div>
      <div class="card card-pad">
        <div class="card-label">Pencere davranışı</div>
        <SelectRow
          baslik="Oyun açılınca"
          ipucu="Oyun başladıktan sonra launcher penceresine ne olacağını seçin."
          value={settings.closeBehaviour}
          options={CLOSE_CHOICES}
          onChange={(v) => edit({ closeBehaviour: v as CloseBehaviour })}
        />
      </div>
      <DiscordCard on={settings.discord} onToggle={() => edit({ discord: !settings.discord })} />
      <div class="card card-pad">
        <div class="card-label">Güncelleme</div>
        <SetLine
          title="Otomatik güncelleme"
          hint="Launcher her açılışta kendini günceller. Sunucuyla uyumlu kalmanız için bu kapatılamıyor."
        >
          <span class="badge badge-ok">Her zaman açık</span>
        </SetLine>
      </div>
    </>
  );
}
