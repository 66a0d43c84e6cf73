// The skin figure as plain numbers: every part and face of the 64 × 64 skin
// layout, where its texture lies and how it is turned, so the viewer only
// turns them into styles.

export const PIXEL = 7;
export const CENTRE_ROW = 16;
export const DEFAULT_PITCH = -9;
export const PITCH_LIMIT = 34;
export const YAW_PER_PIXEL = 0.5;
export const PITCH_PER_PIXEL = 0.35;
const TEXTURE = 64;

export type PartName = 'kafa' | 'govde' | 'sag-kol' | 'sol-kol' | 'sag-bacak' | 'sol-bacak';
export type FaceName = 'on' | 'arka' | 'sag' | 'sol' | 'ust' | 'alt';
export type LayerKind = 'base' | 'overlay';

interface PartShape {
  name: PartName;
  size: [number, number, number];
  centre: [number, number];
  base: [number, number];
  overlay: [number, number];
  overlayScale: number;
}

export function partShapes(slim: boolean): PartShape[] {
  const a = slim ? 3 : 4;
  const arm = 4 + a / 2;
  return [
    {
      name: 'kafa',
      size: [8, 8, 8],
      centre: [0, 4],
      base: [0, 0],
      overlay: [32, 0],
      overlayScale: 1.125,
    },
    {
      name: 'govde',
      size: [8, 12, 4],
      centre: [0, 14],
      base: [16, 16],
      overlay: [16, 32],
      overlayScale: 1.08,
    },
    {
      name: 'sag-kol',
      size: [a, 12, 4],
      centre: [-arm, 14],
      base: [40, 16],
      overlay: [40, 32],
      overlayScale: 1.08,
    },
    {
      name: 'sol-kol',
      size: [a, 12, 4],
      centre: [arm, 14],
      base: [32, 48],
      overlay: [48, 48],
      overlayScale: 1.08,
    },
    {
      name: 'sag-bacak',
      size: [4, 12, 4],
      centre: [-2, 26],
      base: [0, 16],
      overlay: [0, 32],
      overlayScale: 1.08,
    },
    {
      name: 'sol-bacak',
      size: [4, 12, 4],
      centre: [2, 26],
      base: [16, 48],
      overlay: [0, 48],
      overlayScale: 1.08,
    },
  ];
}

// The flat shade over each base face: light from above, sides darker.
const BASE_TINT: Record<FaceName, string> = {
  on: 'rgba(0, 0, 0, 0.08)',
  arka: 'rgba(0, 0, 0, 0.08)',
  sag: 'rgba(0, 0, 0, 0.26)',
  sol: 'rgba(0, 0, 0, 0.26)',
  ust: 'rgba(255, 255, 255, 0.06)',
  alt: 'rgba(0, 0, 0, 0.45)',
};

export interface Face {
  name: FaceName;
  // Block size in screen pixels.
  width: number;
  height: number;
  // Top-left of the face's rectangle in the skin texture.
  texture: [number, number];
  // Screen pixels per skin pixel of this layer.
  scale: number;
  // The CSS transform that turns the face and pushes it out of the centre.
  transform: string;
  tint: string | null;
}

export interface Layer {
  kind: LayerKind;
  faces: Face[];
}

export interface Part {
  name: PartName;
  // Offset of the part's centre from the figure's centre, in screen pixels.
  x: number;
  y: number;
  layers: Layer[];
}

function faces(part: PartShape, kind: LayerKind): Face[] {
  const [w, h, d] = part.size;
  const [u, v] = kind === 'base' ? part.base : part.overlay;
  const s = kind === 'base' ? PIXEL : PIXEL * part.overlayScale;
  const list: [FaceName, number, number, [number, number], string, number][] = [
    ['on', w, h, [u + d, v + d], '', d],
    ['arka', w, h, [u + 2 * d + w, v + d], 'rotateY(180deg) ', d],
    ['sag', d, h, [u, v + d], 'rotateY(-90deg) ', w],
    ['sol', d, h, [u + d + w, v + d], 'rotateY(90deg) ', w],
    ['ust', w, d, [u + d, v], 'rotateX(90deg) ', h],
    ['alt', w, d, [u + d + w, v], 'rotateX(-90deg) ', h],
  ];
  return list.map(([name, fw, fh, texture, turn, across]) => ({
    name,
    width: fw * s,
    height: fh * s,
    texture,
    scale: s,
    transform: `${turn}translateZ(${(across * s) / 2}px)`,
    tint: kind === 'base' ? BASE_TINT[name] : null,
  }));
}

export function skinParts(slim: boolean): Part[] {
  return partShapes(slim).map((part) => ({
    name: part.name,
    x: part.centre[0] * PIXEL,
    y: (part.centre[1] - CENTRE_ROW) * PIXEL,
    layers: [
      { kind: 'base', faces: faces(part, 'base') },
      { kind: 'overlay', faces: faces(part, 'overlay') },
    ],
  }));
}

// The background of a face: the whole skin scaled to the layer, shifted so the
// face's rectangle shows.
export function faceBackground(face: Face): { size: string; position: string } {
  const full = TEXTURE * face.scale;
  return {
    size: `${full}px ${full}px`,
    position: `${-face.texture[0] * face.scale}px ${-face.texture[1] * face.scale}px`,
  };
}

// A skin goes into a style only as a PNG data URI of base64 characters, so
// nothing it carries can leave the url() it is put in.
const SAFE_SKIN = /^data:image\/png;base64,[A-Za-z0-9+/]+={0,2}$/;

export function safeSkinUri(uri: string): string | null {
  return SAFE_SKIN.test(uri) ? uri : null;
}

export interface View {
  yaw: number;
  pitch: number;
}

export function clampPitch(pitch: number): number {
  return Math.min(PITCH_LIMIT, Math.max(-PITCH_LIMIT, pitch));
}

export function dragView(start: View, dx: number, dy: number): View {
  return {
    yaw: start.yaw + YAW_PER_PIXEL * dx,
    pitch: clampPitch(start.pitch - PITCH_PER_PIXEL * dy),
  };
}

// The turn about the vertical axis in a computed transform: atan2(m31, m11)
// in degrees; 0 without a transform or when it cannot be read.
export function yawFromTransform(transform: string): number {
  const m = /^(matrix3d|matrix)\(([^)]*)\)$/.exec(transform.trim());
  if (!m) return 0;
  const values = m[2].split(',').map((part) => Number(part.trim()));
  if (values.some((n) => !Number.isFinite(n))) return 0;
  // matrix3d lists its entries column by column: m11 first, m31 ninth.
  const [m11, m31] = m[1] === 'matrix3d' ? [values[0], values[8]] : [values[0], 0];
  if (values.length !== (m[1] === 'matrix3d' ? 16 : 6)) return 0;
  return (Math.atan2(m31, m11) * 180) / Math.PI;
}
