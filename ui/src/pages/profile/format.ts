// The profile page's play-time texts.

const MOMENT: Intl.DateTimeFormatOptions = {
  day: '2-digit',
  month: '2-digit',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
};

export function formatPlayTime(seconds: number): string {
  if (seconds <= 0) return '—';
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  return hours === 0 ? `${minutes} dk` : `${hours} sa ${minutes} dk`;
}

export function formatLastPlayed(unixSeconds: number): string {
  if (unixSeconds <= 0) return '—';
  return new Date(unixSeconds * 1000).toLocaleString('tr-TR', MOMENT);
}
