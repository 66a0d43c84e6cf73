import type { JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { useShown } from '../../useShown';
import { api } from '../../bridge/api';
import type { PlayerProfile, Skin, StatusReport } from '../../bridge/types';
import { CalendarIcon, ClockIcon, ListIcon } from '../shared/playerIcons';
import { SectionHead } from '../shared/SectionHead';
import { formatLastPlayed, formatPlayTime } from './format';
import { safeSkinUri } from './skin';
import { SkinViewer } from './SkinViewer';
import './profile.css';

// What the root hands this page; it is created when shown and dropped when left,
// so each visit reads its data afresh.
export interface ProfilePageProps {
  status: StatusReport | null;
}

// undefined: not answered yet; null: no skin (a null answer, a failure or a
// picture that is not a plain PNG data URI).
type SkinAnswer = Skin | null | undefined;

function usePlayer() {
  const [profile, setProfile] = useState<PlayerProfile | null>(null);
  const [skin, setSkin] = useState<SkinAnswer>(undefined);
  const shown = useShown();
  useEffect(() => {
    shown.take(api.profile(), setProfile, () => undefined);
    shown.take(
      api.playerSkin(),
      (answer) => setSkin(answer && safeSkinUri(answer.dataUri) ? answer : null),
      () => setSkin(null),
    );
  }, [shown]);
  return { profile, skin };
}

function skinCaption(skin: SkinAnswer): string {
  if (skin === undefined) return 'Görünüm alınıyor…';
  if (skin === null) return 'Görünüm alınamadı';
  return skin.premium ? 'Mojang görünümünüz' : 'Varsayılan görünüm';
}

function SkinCard({ skin }: { skin: SkinAnswer }) {
  return (
    <div class="card skin-card rise-in">
      {skin ? (
        <SkinViewer dataUri={skin.dataUri} slim={skin.slim} />
      ) : (
        <div class={skin === undefined ? 'skin-placeholder waiting' : 'skin-placeholder'}>
          <span class="skin-gem" aria-hidden="true" />
        </div>
      )}
      <div class="skin-caption">{skinCaption(skin)}</div>
    </div>
  );
}

function IdentityCard({ profile, skin }: { profile: PlayerProfile | null; skin: SkinAnswer }) {
  const name = profile?.username ? profile.username : '…';
  const premium = skin?.premium === true;
  return (
    <div class="card card-pad identity rise-in" style={{ animationDelay: '60ms' }}>
      <div>
        <div class="card-label">Oyuncu adı</div>
        <div class="identity-name">{name}</div>
      </div>
      {premium ? (
        <span class="badge badge-ok">Mojang hesabı</span>
      ) : (
        <span class="badge badge-gold">Yerel hesap</span>
      )}
    </div>
  );
}

interface TileProps {
  icon: JSX.Element;
  caption: string;
  value: string;
}

function StatTile({ icon, caption, value }: TileProps) {
  return (
    <div class="card stat rise-in" style={{ animationDelay: '100ms' }}>
      <div class="stat-icon">{icon}</div>
      <div class="stat-text">
        <div class="stat-caption">{caption}</div>
        <div class="stat-value">{value}</div>
      </div>
    </div>
  );
}

function Row({ label, value, ok = false }: { label: string; value: string; ok?: boolean }) {
  return (
    <div class="row">
      <span class="label">{label}</span>
      <span class={ok ? 'value ok' : 'value'}>{value}</span>
    </div>
  );
}

function SetupCard({ status }: { status: StatusReport | null }) {
  return (
    <div class="card card-pad rise-in" style={{ animationDelay: '140ms' }}>
      <div class="card-label">Kurulum</div>
      <Row label="Sunucu" value="Morven Hald" />
      <Row label="Minecraft" value={status ? status.minecraft : '—'} />
      <Row label="Kaynak paketi" value={status ? 'Yüklü' : '—'} ok={status !== null} />
      <Row label="Mod" value={status ? `${status.modCount} adet` : '—'} />
    </div>
  );
}

export function ProfilePage({ status }: ProfilePageProps) {
  const { profile, skin } = usePlayer();
  return (
    <section class="page profile">
      <SectionHead
        kicker="Hesap"
        title="Oyuncu profili"
        line="Kimliğiniz, görünümünüz ve oynama istatistikleriniz."
      />
      <div class="profile-grid">
        <SkinCard skin={skin} />
        <div class="profile-side">
          <IdentityCard profile={profile} skin={skin} />
          <div class="stat-row">
            <StatTile
              icon={<ClockIcon />}
              caption="Oynama süresi"
              value={formatPlayTime(profile?.totalSeconds ?? 0)}
            />
            <StatTile
              icon={<CalendarIcon />}
              caption="Son giriş"
              value={formatLastPlayed(profile?.lastPlayed ?? 0)}
            />
            <StatTile
              icon={<ListIcon />}
              caption="Oturum sayısı"
              value={String(profile?.sessions ?? 0)}
            />
          </div>
          <SetupCard status={status} />
          <p class="page-note">
            Oynama sürenizi launcher tutuyor. Otuz saniyeden kısa oturumlar sayılmaz.
          </p>
        </div>
      </div>
    </section>
  );
}
