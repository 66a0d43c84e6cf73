import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { Backdrop } from './Backdrop';
import { Divider } from './Divider';
import { OrnateFrame } from './OrnateFrame';

let root: HTMLElement;

beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
});

describe('the decorations', () => {
  it('draws the aura and eight motes, hidden from assistive technology', () => {
    render(<Backdrop />, root);
    const layer = root.querySelector('.backdrop-layer')!;
    expect(layer.getAttribute('aria-hidden')).toBe('true');
    expect(layer.querySelectorAll('.aura')).toHaveLength(1);
    expect(layer.querySelectorAll('.motes > .mote')).toHaveLength(8);
  });

  it('marks the layer covered when the shell lies over it, and only then', () => {
    render(<Backdrop covered />, root);
    expect(root.querySelector('.backdrop-layer')!.className).toBe('backdrop-layer covered');
    render(<Backdrop />, root);
    expect(root.querySelector('.backdrop-layer')!.className).toBe('backdrop-layer');
  });

  it('frames the screen with one ornament per corner, drawn once and mirrored', () => {
    render(<OrnateFrame />, root);
    const frame = root.querySelector('.ornate-frame')!;
    expect(frame.getAttribute('aria-hidden')).toBe('true');
    const corners = [...frame.querySelectorAll('svg.frame-corner')];
    expect(corners.map((c) => c.getAttribute('class'))).toEqual([
      'frame-corner frame-tl',
      'frame-corner frame-tr',
      'frame-corner frame-bl',
      'frame-corner frame-br',
    ]);
    const drawings = new Set(corners.map((c) => c.innerHTML));
    expect(drawings.size).toBe(1);
    expect(corners[0].getAttribute('width')).toBe('38');
    expect(corners[0].querySelector('.frame-gem')).not.toBeNull();
  });

  it('divides with two lines around a 34 by 12 ornament with an inner diamond', () => {
    render(<Divider />, root);
    const divider = root.querySelector('.divider')!;
    expect(divider.querySelectorAll('.divider-line')).toHaveLength(2);
    const ornament = divider.querySelector('svg')!;
    expect([ornament.getAttribute('width'), ornament.getAttribute('height')]).toEqual(['34', '12']);
    expect(ornament.querySelector('.divider-gem')).not.toBeNull();
    expect(divider.children[1]).toBe(ornament);
  });
});
