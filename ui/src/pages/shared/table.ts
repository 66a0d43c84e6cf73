// The pages the shell can show, by id.
export type PageId = 'ana' | 'profil' | 'modlar' | 'galeri' | 'konsol' | 'ayarlar';

export interface PageEntry {
  id: PageId;
  label: string;
  group: number;
}

// The rail's order; a separator stands wherever the group changes.
export const PAGES: readonly PageEntry[] = [
  { id: 'ana', label: 'Ana sayfa', group: 1 },
  { id: 'profil', label: 'Profil', group: 1 },
  { id: 'modlar', label: 'Modlar', group: 2 },
  { id: 'galeri', label: 'Galeri', group: 2 },
  { id: 'konsol', label: 'Konsol', group: 3 },
  { id: 'ayarlar', label: 'Ayarlar', group: 3 },
];

export function pageLabel(id: PageId): string {
  return PAGES.find((entry) => entry.id === id)?.label ?? '';
}
