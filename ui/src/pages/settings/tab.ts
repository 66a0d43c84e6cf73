import type { Settings, SystemInfo } from '../../bridge/types';

// What every tab gets: the settings as shown, the machine, and `edit`, which
// hands the root a copy of the whole settings with the given keys changed.
export interface TabProps {
  settings: Settings;
  system: SystemInfo;
  edit: (change: Partial<Settings>) => void;
}
