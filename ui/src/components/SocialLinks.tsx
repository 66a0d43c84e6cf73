import { api } from '../bridge/api';
import { CameraIcon, ChatIcon } from './icons';

// The community's two links; the back end keeps their targets.
export function SocialLinks() {
  const open = (id: string) => api.openLink(id).catch(() => undefined);
  return (
    <div class="links">
      <button
        type="button"
        class="link-btn rise-in delay-420"
        title="Discord"
        aria-label="Discord"
        onClick={() => open('discord')}
      >
        <ChatIcon />
      </button>
      <button
        type="button"
        class="link-btn rise-in delay-510"
        title="Instagram"
        aria-label="Instagram"
        onClick={() => open('instagram')}
      >
        <CameraIcon />
      </button>
    </div>
  );
}
