import { useEffect, useState } from 'preact/hooks';
import { useShown } from '../../useShown';
import { api } from '../../bridge/api';
import type { NewsPost, ProgressCounters, StatusReport } from '../../bridge/types';
import { byteLine, messageLine, playButtonState, quickStats, trackPercent } from './hero';
import { NewsCard } from './NewsCard';
import { QuickStat } from './QuickStat';
import { SectionHead } from '../shared/SectionHead';
import { PlayIcon, SunGearIcon } from '../shared/playerIcons';
import './home.css';

// What the root hands this page; it is created when shown and dropped when left,
// so each visit reads its data afresh.
export interface HomePageProps {
  status: StatusReport | null;
  message: string;
  progress: ProgressCounters | null;
  percent: number | null;
  busy: boolean;
  running: boolean;
  onPlay: () => void;
  onOpenSettings: () => void;
  modTazele: number;
}

const NEWS_SHOWN = 3;
const NEWS_DELAYS_MS = [80, 150, 220];

function useNews(): NewsPost[] | null {
  const [news, setNews] = useState<NewsPost[] | null>(null);
  const shown = useShown();
  useEffect(() => {
    // news answers an empty list on any failure; a rejection is kept as that too.
    shown.take(api.news(), setNews, () => setNews([]));
  }, [shown]);
  return news;
}

function useInstalledCount(modTazele: number): number | null {
  const [count, setCount] = useState<number | null>(null);
  // An answer asked for before the counter moved is dropped.
  const shown = useShown([modTazele]);
  useEffect(() => {
    shown.take(
      api.modsInstalled(),
      (items) => setCount(items.length),
      () => setCount(null),
    );
  }, [modTazele, shown]);
  return count;
}

function ServerBadge({ reachable }: { reachable: boolean }) {
  return reachable ? (
    <span class="badge badge-ok">
      <span class="dot" />
      Sunucu açık
    </span>
  ) : (
    <span class="badge badge-warn">
      <span class="dot dot-off" />
      Sunucuya ulaşılamıyor
    </span>
  );
}

function Hero(props: HomePageProps) {
  const button = playButtonState(props);
  const bytes = byteLine(props);
  return (
    <div class="hero rise-in">
      <div class="hero-art hero-zoom" aria-hidden="true" />
      <div class="hero-veil" aria-hidden="true" />
      <div class="hero-inner">
        <div class="hero-top">
          <span class="badge badge-gold">Morven Hald MMORPG</span>
          {props.status && <ServerBadge reachable={props.status.reachable} />}
        </div>
        <div class="hero-actions">
          <button
            type="button"
            class="hero-play"
            disabled={button.disabled}
            onClick={() => props.onPlay()}
          >
            <span class="hero-play-icon">
              <PlayIcon />
            </span>
            <span class="hero-play-text">
              <span class="hero-play-label">{button.label}</span>
              <span class="hero-play-sub">{button.subLabel}</span>
            </span>
          </button>
          <button
            type="button"
            class="hero-settings"
            title="Ayarlar"
            onClick={() => props.onOpenSettings()}
          >
            <SunGearIcon />
            <span>Ayarlar</span>
          </button>
        </div>
        <div class="hero-foot">
          <div class="hero-message">{messageLine(props)}</div>
          <div class="hero-track">
            <div class="hero-fill" style={{ width: `${trackPercent(props.percent)}%` }} />
          </div>
          {bytes && <div class="hero-bytes">{bytes}</div>}
        </div>
      </div>
    </div>
  );
}

function News({ news }: { news: NewsPost[] | null }) {
  if (news === null) return <p class="page-note">Yükleniyor…</p>;
  if (news.length === 0) {
    return (
      <p class="page-note">
        Şu an gösterilecek bir duyuru yok. Siteye haber girildiğinde burada görünecek.
      </p>
    );
  }
  return (
    <div class="news-grid">
      {news.slice(0, NEWS_SHOWN).map((post, index) => (
        <NewsCard key={`${index}-${post.title}`} post={post} delayMs={NEWS_DELAYS_MS[index]} />
      ))}
    </div>
  );
}

export function HomePage(props: HomePageProps) {
  const news = useNews();
  const installed = useInstalledCount(props.modTazele);
  return (
    <section class="page home">
      <Hero {...props} />
      <div class="quick-stats">
        {quickStats(props.status, installed).map((stat) => (
          <QuickStat key={stat.caption} {...stat} />
        ))}
      </div>
      <SectionHead kicker="Morven Hald" title="Duyurular ve güncellemeler" />
      <News news={news} />
    </section>
  );
}
