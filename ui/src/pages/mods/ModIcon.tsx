import { useState } from 'preact/hooks';
import { iconLetter } from './modList';

// The project's picture, or its first letter when there is none or it fails.
export function ModIcon({ iconUrl, title }: { iconUrl: string | null; title: string }) {
  const [failed, setFailed] = useState(false);
  const showPicture = iconUrl !== null && iconUrl !== '' && !failed;
  return (
    <div class="mod-icon">
      {showPicture ? (
        <img src={iconUrl} alt="" loading="lazy" onError={() => setFailed(true)} />
      ) : (
        <span class="mod-icon-letter">{iconLetter(title)}</span>
      )}
    </div>
  );
}
