import { describe, expect, it } from 'vitest';
import { formatNewsDate, newsImageSource, truncateText } from './news';

describe('truncateText', () => {
  it('shows a text of exactly the limit whole', () => {
    const text = 'a'.repeat(120);
    expect(truncateText(text, 120)).toBe(text);
  });

  it('cuts one over the limit to 119 characters and an ellipsis', () => {
    const out = truncateText('b'.repeat(121), 120);
    expect(out).toBe(`${'b'.repeat(119)}…`);
    expect(out.length).toBe(120);
  });

  it('folds white space runs and trims before measuring', () => {
    expect(truncateText('  Yeni \n\t zindanlar   ', 120)).toBe('Yeni zindanlar');
  });

  it('drops white space left at the cut', () => {
    const text = `${'c'.repeat(118)} dddd`;
    expect(truncateText(text, 120)).toBe(`${'c'.repeat(118)}…`);
  });

  it('counts UTF-16 code units', () => {
    const text = '😀'.repeat(61); // 122 code units
    expect(truncateText(text, 120).length).toBe(120);
  });
});

describe('formatNewsDate', () => {
  it('writes a site date with the full Turkish month', () => {
    expect(formatNewsDate('2025-03-05 10:00:00')).toBe('5 Mart 2025');
    expect(formatNewsDate('2026-12-08T09:30:00')).toBe('8 Aralık 2026');
  });

  it('leaves an empty or unreadable text as it is', () => {
    expect(formatNewsDate('')).toBe('');
    expect(formatNewsDate('geçen salı')).toBe('geçen salı');
  });
});

describe('newsImageSource', () => {
  it('loads a picture given as a data URI', () => {
    const png =
      'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
    expect(newsImageSource(png)).toBe(png);
    expect(newsImageSource('data:image/jpeg;base64,/9j/4AAQ')).toBe(
      'data:image/jpeg;base64,/9j/4AAQ',
    );
    expect(newsImageSource('DATA:image/webp;base64,UklGRg==')).toBe(
      'DATA:image/webp;base64,UklGRg==',
    );
    expect(newsImageSource('data:image/svg+xml;charset=utf-8,%3Csvg%3E%3C/svg%3E')).toBe(
      'data:image/svg+xml;charset=utf-8,%3Csvg%3E%3C/svg%3E',
    );
  });

  it('refuses data URIs that are not images or not well formed', () => {
    expect(newsImageSource('data:text/html;base64,PHNjcmlwdD4=')).toBeNull();
    expect(newsImageSource('data:,hello')).toBeNull();
    expect(newsImageSource('data:image/png;base64,iVBOR w0')).toBeNull();
    expect(newsImageSource('data:image/png;base64,iVBOR*w0')).toBeNull();
    expect(newsImageSource('data:image/png;base64')).toBeNull();
    expect(newsImageSource('data:image/svg+xml,<svg onload="x">')).toBeNull();
    expect(newsImageSource(' data:image/png;base64,iVBORw0=')).toBeNull();
  });

  it('loads https pictures, and no other address', () => {
    expect(newsImageSource('https://morvenhald.com/a.jpg')).toBe('https://morvenhald.com/a.jpg');
    expect(newsImageSource('http://morvenhald.com/a.jpg')).toBeNull();
    expect(newsImageSource('javascript:alert(1)')).toBeNull();
    expect(newsImageSource('https://x.test/a".jpg')).toBeNull();
    expect(newsImageSource(null)).toBeNull();
    expect(newsImageSource('')).toBeNull();
  });
});
