import { createPortal } from 'preact/compat';
import { useCallback, useEffect, useMemo, useState } from 'preact/hooks';
import { api, assetUrl } from '../../bridge/api';
import type { Screenshot } from '../../bridge/types';
import { formatBytes } from '../../format';
import { formatDateTime, parentDir, SHOT_SORTS, visibleShots, type ShotSort } from './shots';
import { PictureIcon } from '../shared/icons';
import { PageHead } from '../shared/PageHead';
import { SearchField } from '../shared/SearchField';
import { useShown } from '../../useShown';
import './gallery.css';

// Only the tiles that can stand in the first view rise in: hundreds of tiles
// animating at once below the fold made the first frame several times slower.
export const RISING_TILES = 15;

export function GalleryPage() {
  const [shots, setShots] = useState<Screenshot[] | null>(null);
  const [sort, setSort] = useState<ShotSort>('yeni');
  const [search, setSearch] = useState('');
  const [open, setOpen] = useState<Screenshot | null>(null);
  const shown = useShown();

  // The old list stays on screen until the new answer is in.
  const load = useCallback(() => {
    shown.take(api.screenshots(), setShots, () => setShots([]));
  }, [shown]);

  useEffect(load, [load]);

  const visible = useMemo(() => visibleShots(shots ?? [], search, sort), [shots, search, sort]);
  const totalBytes = (shots ?? []).reduce((sum, s) => sum + s.size, 0);
  // The folder of the newest shot, whatever is sorted or searched.
  const openFolder = () => {
    if (shots && shots.length > 0) api.openPath(parentDir(shots[0].path)).catch(() => undefined);
  };

  return (
    <section class="page gallery-page">
      <PageHead
        kicker="Anılar"
        title="Galeri"
        line="Oyun içinde F2 ile aldığınız ekran görüntüleri."
      />
      <div class="gallery-layout">
        <div class="gallery-main">
          <div class="toolbar">
            <SearchField placeholder="Görüntülerde ara…" value={search} onInput={setSearch} />
            <button type="button" class="btn btn-sm" onClick={load}>
              Yenile
            </button>
          </div>
          {shots === null ? (
            <p class="page-note">Yükleniyor…</p>
          ) : visible.length === 0 ? (
            <GalleryEmpty searching={search !== ''} />
          ) : (
            <div class="gallery-grid">
              {visible.map((shot, i) => (
                <button
                  type="button"
                  key={shot.path}
                  class={i < RISING_TILES ? 'gallery-tile rise-in' : 'gallery-tile'}
                  style={
                    i < RISING_TILES ? { animationDelay: `${Math.min(i, 10) * 30}ms` } : undefined
                  }
                  onClick={() => setOpen(shot)}
                >
                  <img src={assetUrl(shot.path)} alt="" loading="lazy" />
                  <span class="gallery-caption">
                    <span class="gallery-name">{shot.name}</span>
                    <span class="gallery-date">{formatDateTime(shot.modified)}</span>
                  </span>
                </button>
              ))}
            </div>
          )}
        </div>
        <aside class="gallery-side">
          <div class="card card-pad">
            <div class="card-label">Sıralama</div>
            <div class="gallery-sorts">
              {SHOT_SORTS.map((s) => (
                <button
                  type="button"
                  key={s.sort}
                  class={s.sort === sort ? 'gallery-sort on' : 'gallery-sort'}
                  aria-pressed={s.sort === sort}
                  onClick={() => setSort(s.sort)}
                >
                  {s.label}
                </button>
              ))}
            </div>
          </div>
          <div class="card card-pad">
            <div class="card-label">Özet</div>
            <div class="row">
              <span class="label">Görüntü</span>
              <span class="value">{shots ? shots.length : 0}</span>
            </div>
            <div class="row">
              <span class="label">Toplam boyut</span>
              <span class="value">{formatBytes(totalBytes)}</span>
            </div>
          </div>
          {shots !== null && shots.length > 0 && (
            <button type="button" class="btn gallery-folder" onClick={openFolder}>
              Klasörü aç
            </button>
          )}
        </aside>
      </div>
      {open && <ShotViewer shot={open} onClose={() => setOpen(null)} />}
    </section>
  );
}

function GalleryEmpty({ searching }: { searching: boolean }) {
  return (
    <div class="card gallery-empty">
      <div class="gallery-empty-icon">
        <PictureIcon size={28} />
      </div>
      <div class="gallery-empty-title">
        {searching ? 'Eşleşen görüntü yok' : 'Henüz ekran görüntüsü yok'}
      </div>
      <p class="gallery-empty-line">
        {searching
          ? 'Aramanızı temizleyip tekrar deneyin.'
          : 'Oyunda F2 tuşuna bastığınızda görüntüler burada belirir.'}
      </p>
    </div>
  );
}

// The whole window dims around one picture; a click anywhere closes it. It
// hangs from the body so no transformed ancestor can shrink the layer.
function ShotViewer({ shot, onClose }: { shot: Screenshot; onClose: () => void }) {
  return createPortal(
    <div class="gallery-viewer" role="dialog" aria-label={shot.name} onClick={onClose}>
      <img src={assetUrl(shot.path)} alt={shot.name} />
      <div class="gallery-viewer-caption">
        {shot.name} · {formatBytes(shot.size)} · {formatDateTime(shot.modified)}
      </div>
    </div>,
    document.body,
  );
}
