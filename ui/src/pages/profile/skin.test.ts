import { describe, expect, it } from 'vitest';
import {
  dragView,
  faceBackground,
  safeSkinUri,
  skinParts,
  yawFromTransform,
  type Part,
} from './skin';

const part = (parts: Part[], name: string) => parts.find((p) => p.name === name)!;
const face = (p: Part, layer: number, name: string) =>
  p.layers[layer].faces.find((f) => f.name === name)!;

describe('the skin geometry', () => {
  it('draws slim arms 3 pixels wide at ±5.5 skin pixels', () => {
    const parts = skinParts(true);
    expect(part(parts, 'sag-kol').x).toBeCloseTo(-5.5 * 7);
    expect(part(parts, 'sol-kol').x).toBeCloseTo(5.5 * 7);
    expect(face(part(parts, 'sag-kol'), 0, 'on').width).toBe(21);
  });

  it('draws classic arms 4 pixels wide at ±6', () => {
    const parts = skinParts(false);
    expect(part(parts, 'sag-kol').x).toBe(-42);
    expect(part(parts, 'sol-kol').x).toBe(42);
    expect(face(part(parts, 'sol-kol'), 0, 'on').width).toBe(28);
  });

  it('centres the figure on skin row 16', () => {
    const parts = skinParts(false);
    expect(parts.map((p) => [p.name, p.y])).toEqual([
      ['kafa', -84],
      ['govde', -14],
      ['sag-kol', -14],
      ['sol-kol', -14],
      ['sag-bacak', 70],
      ['sol-bacak', 70],
    ]);
  });

  it('takes each face from its place in the 64 × 64 layout', () => {
    const head = part(skinParts(false), 'kafa');
    expect(head.layers[0].faces.map((f) => [f.name, f.texture])).toEqual([
      ['on', [8, 8]],
      ['arka', [24, 8]],
      ['sag', [0, 8]],
      ['sol', [16, 8]],
      ['ust', [8, 0]],
      ['alt', [16, 0]],
    ]);
    // The hat sits at (32, 0).
    expect(face(head, 1, 'on').texture).toEqual([40, 8]);
    const leftLeg = part(skinParts(false), 'sol-bacak');
    expect(face(leftLeg, 0, 'on').texture).toEqual([20, 52]);
    expect(face(leftLeg, 1, 'on').texture).toEqual([4, 52]);
  });

  it('turns each face outwards and pushes it half the part across', () => {
    const body = part(skinParts(false), 'govde');
    expect(body.layers[0].faces.map((f) => f.transform)).toEqual([
      'translateZ(14px)',
      'rotateY(180deg) translateZ(14px)',
      'rotateY(-90deg) translateZ(28px)',
      'rotateY(90deg) translateZ(28px)',
      'rotateX(90deg) translateZ(42px)',
      'rotateX(-90deg) translateZ(42px)',
    ]);
  });

  it('grows the overlay outside the base and leaves it untinted', () => {
    const head = part(skinParts(false), 'kafa');
    const hat = face(head, 1, 'on');
    expect(hat.width).toBeCloseTo(63);
    expect(hat.transform).toBe('translateZ(31.5px)');
    expect(hat.tint).toBeNull();
    expect(head.layers[0].faces.map((f) => f.tint)).toEqual([
      'rgba(0, 0, 0, 0.08)',
      'rgba(0, 0, 0, 0.08)',
      'rgba(0, 0, 0, 0.26)',
      'rgba(0, 0, 0, 0.26)',
      'rgba(255, 255, 255, 0.06)',
      'rgba(0, 0, 0, 0.45)',
    ]);
  });

  it('scales the whole texture with the layer and shifts to the face', () => {
    const front = face(part(skinParts(false), 'kafa'), 0, 'on');
    expect(faceBackground(front)).toEqual({ size: '448px 448px', position: '-56px -56px' });
  });
});

describe('safeSkinUri', () => {
  it('admits a base64 PNG data URI', () => {
    const uri = 'data:image/png;base64,iVBORw0KGgo+/AA==';
    expect(safeSkinUri(uri)).toBe(uri);
  });

  it('refuses anything that could leave a url()', () => {
    expect(safeSkinUri('data:image/png;base64,AAAA") , url(https://x.test/')).toBeNull();
    expect(safeSkinUri('data:image/svg+xml;base64,AAAA')).toBeNull();
    expect(safeSkinUri('https://x.test/skin.png')).toBeNull();
    expect(safeSkinUri('data:image/png;base64,')).toBeNull();
    expect(safeSkinUri('')).toBeNull();
  });
});

describe('turning the figure', () => {
  it('turns by half a degree per pixel across and 0.35 per pixel up', () => {
    expect(dragView({ yaw: 10, pitch: -9 }, 40, 20)).toEqual({ yaw: 30, pitch: -16 });
  });

  it('stops at 34 degrees when dragged up by 200 pixels', () => {
    expect(dragView({ yaw: 0, pitch: -9 }, 0, -200).pitch).toBe(34);
    expect(dragView({ yaw: 0, pitch: -9 }, 0, 200).pitch).toBe(-34);
  });

  it('reads the spin angle from a computed transform', () => {
    const a = (30 * Math.PI) / 180;
    const m = [
      Math.cos(a),
      0,
      -Math.sin(a),
      0,
      0,
      1,
      0,
      0,
      Math.sin(a),
      0,
      Math.cos(a),
      0,
      0,
      0,
      0,
      1,
    ];
    expect(yawFromTransform(`matrix3d(${m.join(', ')})`)).toBeCloseTo(30);
    expect(yawFromTransform('matrix(1, 0, 0, 1, 0, 0)')).toBe(0);
    expect(yawFromTransform('none')).toBe(0);
    expect(yawFromTransform('')).toBe(0);
    expect(yawFromTransform('matrix3d(1, 2)')).toBe(0);
  });
});
