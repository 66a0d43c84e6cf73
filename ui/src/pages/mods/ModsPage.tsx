import { useCallback, useEffect, useState } from 'preact/hooks';
import { api } from '../../bridge/api';
import type { ContentKind, InstalledItem, SearchHit, StatusReport } from '../../bridge/types';
import { InstalledModCard, ModHitCard, SkeletonCard } from './ModCards';
import { CONTENT_KINDS, hitState, installedCounts, installedInShowOrder } from './modList';
import { PageHead } from '../shared/PageHead';
import { SearchField } from '../shared/SearchField';
import { useShown } from '../../useShown';
import './mods.css';

// What the root hands this page; it is created when shown and dropped when left,
// so each visit reads its data afresh.
export interface ModsPageProps {
  status: StatusReport | null;
  onDegisti: () => void;
}

// The pause after the last keystroke or chip change before the catalogue is asked.
export const SEARCH_PAUSE_MS = 280;
const SKELETONS = 6;

type Tab = 'ara' | 'yuklu';

export function ModsPage({ status, onDegisti }: ModsPageProps) {
  const [tab, setTab] = useState<Tab>('ara');
  const [kind, setKind] = useState<ContentKind>('mod');
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<SearchHit[] | null>(null);
  const [installed, setInstalled] = useState<InstalledItem[]>([]);
  const [working, setWorking] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const shown = useShown();

  const loadInstalled = useCallback(() => {
    shown.take(api.modsInstalled(), setInstalled, (reason) => setError(String(reason)));
  }, [shown]);

  useEffect(loadInstalled, [loadInstalled]);

  // Each change of the text or the kind restarts the pause; a search already
  // sent still lands, and the answer that arrives last is the one shown.
  useEffect(() => {
    setResults(null);
    const timer = setTimeout(() => {
      shown.take(api.modSearch(query, kind, 0), setResults, (reason) => {
        setError(String(reason));
        setResults([]);
      });
    }, SEARCH_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [query, kind, shown]);

  // Only one item is marked as working: a second start moves the mark, and
  // whichever ends first clears it.
  const change = (projectId: string, run: () => Promise<unknown>) => {
    setWorking(projectId);
    setError(null);
    run()
      .then(
        shown.handler(() => {
          loadInstalled();
          onDegisti();
        }),
        shown.handler((reason: unknown) => setError(String(reason))),
      )
      .finally(shown.handler(() => setWorking(null)));
  };
  const install = (hit: SearchHit) =>
    change(hit.projectId, () => api.modInstall(hit.projectId, hit.title, hit.iconUrl, kind));
  const remove = (projectId: string) => change(projectId, () => api.modRemove(projectId));

  const counts = installedCounts(installed);

  return (
    <section class="page mods-page">
      <PageHead
        kicker="İçerik"
        title="Mod yöneticisi"
        line="Modrinth üzerinden mod, kaynak paketi ve shader kurun."
      />
      <div class="mods-layout">
        <div class="mods-main">
          <div class="toolbar">
            <div class="tabs" role="tablist">
              <button
                type="button"
                role="tab"
                aria-selected={tab === 'ara'}
                class={tab === 'ara' ? 'tab on' : 'tab'}
                onClick={() => setTab('ara')}
              >
                Modrinth
              </button>
              <button
                type="button"
                role="tab"
                aria-selected={tab === 'yuklu'}
                class={tab === 'yuklu' ? 'tab on' : 'tab'}
                onClick={() => setTab('yuklu')}
              >
                Yüklü · {counts.all}
              </button>
            </div>
            {tab === 'ara' && (
              <SearchField
                placeholder="Mod, kaynak paketi, shader ara…"
                value={query}
                onInput={setQuery}
              />
            )}
          </div>
          {tab === 'ara' ? (
            <SearchTab
              kind={kind}
              onKind={setKind}
              results={results}
              installed={installed}
              working={working}
              onInstall={install}
              onRemove={remove}
            />
          ) : (
            <div class="mods-grid">
              {installedInShowOrder(installed).map((item, i) => (
                <InstalledModCard
                  key={`${item.folder}/${item.file}/${i}`}
                  item={item}
                  position={i}
                  working={working}
                  onRemove={remove}
                />
              ))}
            </div>
          )}
          {error !== null && <div class="error">{error}</div>}
        </div>
        <aside class="mods-side">
          <div class="card card-pad">
            <div class="card-label">Kurulum</div>
            <div class="row">
              <span class="label">Sürüm</span>
              <span class="value">{status ? status.minecraft : '1.21.4'}</span>
            </div>
            <div class="row">
              <span class="label">Yükleyici</span>
              <span class="value">Fabric</span>
            </div>
            <div class="row">
              <span class="label">Sistem modu</span>
              <span class="value" data-count="system">
                {counts.system}
              </span>
            </div>
            <div class="row">
              <span class="label">Kendi modun</span>
              <span class="value ok" data-count="player">
                {counts.player}
              </span>
            </div>
          </div>
          <div class="card card-pad">
            <div class="card-label">Bilgi</div>
            <p class="hint">
              Kurduğunuz modlar sunucunun modlarına dokunmuyor; istediğiniz zaman kaldırabilirsiniz.
            </p>
            <p class="hint">Sunucu modları kilitli — silseniz bile oyuna girerken geri yüklenir.</p>
          </div>
        </aside>
      </div>
    </section>
  );
}

interface SearchTabProps {
  kind: ContentKind;
  onKind: (kind: ContentKind) => void;
  results: SearchHit[] | null;
  installed: InstalledItem[];
  working: string | null;
  onInstall: (hit: SearchHit) => void;
  onRemove: (projectId: string) => void;
}

function SearchTab({
  kind,
  onKind,
  results,
  installed,
  working,
  onInstall,
  onRemove,
}: SearchTabProps) {
  return (
    <>
      <div class="mods-chips">
        {CONTENT_KINDS.map((k) => (
          <button
            type="button"
            key={k.kind}
            class={k.kind === kind ? 'mods-chip on' : 'mods-chip'}
            aria-pressed={k.kind === kind}
            onClick={() => onKind(k.kind)}
          >
            {k.label}
          </button>
        ))}
      </div>
      {results === null ? (
        <div class="mods-grid" aria-busy="true">
          {Array.from({ length: SKELETONS }, (_, i) => (
            <SkeletonCard key={i} />
          ))}
        </div>
      ) : results.length === 0 ? (
        <p class="page-note">Sonuç yok. Başka bir arama deneyin.</p>
      ) : (
        <div class="mods-grid">
          {results.map((hit, i) => (
            <ModHitCard
              key={`${hit.projectId}/${i}`}
              hit={hit}
              state={hitState(hit, installed)}
              position={i}
              working={working}
              onInstall={onInstall}
              onRemove={onRemove}
            />
          ))}
        </div>
      )}
    </>
  );
}
