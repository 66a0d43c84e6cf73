import { useState } from 'preact/hooks';
import type { NewsPost } from '../../bridge/types';
import { formatNewsDate, newsImageSource, truncateText } from './news';

const DESCRIPTION_LIMIT = 120;

interface NewsCardProps {
  post: NewsPost;
  delayMs: number;
}

// Every text of a post is put in as text; the picture only when the policy
// admits its address.
export function NewsCard({ post, delayMs }: NewsCardProps) {
  const source = newsImageSource(post.image);
  const [broken, setBroken] = useState(false);
  const description = truncateText(post.description, DESCRIPTION_LIMIT);
  return (
    // The slot rises in; the card inside lifts under the pointer, which an
    // entry animation holding its end state would otherwise override.
    <div class="news-slot rise-in" style={{ animationDelay: `${delayMs}ms` }}>
      <article class="news-card">
        <div class="news-pic">
          {source ? (
            <img
              class={broken ? 'news-img broken' : 'news-img'}
              src={source}
              alt=""
              loading="lazy"
              onError={() => setBroken(true)}
            />
          ) : (
            <span class="news-gem" aria-hidden="true" />
          )}
          <span class="news-tag">Duyuru</span>
        </div>
        <div class="news-body">
          <h3 class="news-title">{post.title}</h3>
          {description && <p class="news-desc">{description}</p>}
          <div class="news-foot">
            <span class="news-date">{formatNewsDate(post.publishedAt)}</span>
            {post.author && <span class="news-author">{post.author}</span>}
          </div>
        </div>
      </article>
    </div>
  );
}
