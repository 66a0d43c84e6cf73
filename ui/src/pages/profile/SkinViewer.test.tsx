import { afterEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { SkinViewer } from './SkinViewer';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
let root: HTMLElement;

async function mount() {
  root = document.createElement('div');
  document.body.append(root);
  await act(() => render(<SkinViewer dataUri={PNG} slim={false} />, root));
}

function pointer(type: string, x: number, y: number) {
  const area = root.querySelector('.skin-area') as HTMLElement;
  const event = new MouseEvent(type, { clientX: x, clientY: y, bubbles: true });
  Object.defineProperty(event, 'pointerId', { value: 1 });
  return act(() => {
    area.dispatchEvent(event);
  });
}

const spin = () => root.querySelector('.skin-spin') as HTMLElement;
const tilt = () => root.querySelector('.skin-tilt') as HTMLElement;

afterEach(async () => {
  await act(() => render(null, root));
  root.remove();
});

describe('SkinViewer', () => {
  it('turns on its own at the default pitch until pressed', async () => {
    await mount();
    expect(spin().classList.contains('auto')).toBe(true);
    expect(spin().style.transform).toBe('');
    expect(tilt().style.transform).toBe('rotateX(-9deg)');
  });

  it('follows a drag and stays where it was let go', async () => {
    await mount();
    await pointer('pointerdown', 100, 100);
    expect(spin().classList.contains('auto')).toBe(false);
    expect(root.querySelector('.skin-area.grabbing')).not.toBeNull();
    await pointer('pointermove', 140, 120);
    expect(spin().style.transform).toBe('rotateY(20deg)');
    expect(tilt().style.transform).toBe('rotateX(-16deg)');
    await pointer('pointerup', 140, 120);
    expect(root.querySelector('.skin-area.grabbing')).toBeNull();
    await pointer('pointermove', 400, 400);
    expect(spin().style.transform).toBe('rotateY(20deg)');
    // The next press starts from the view left behind.
    await pointer('pointerdown', 0, 0);
    await pointer('pointermove', -20, -200);
    expect(spin().style.transform).toBe('rotateY(10deg)');
    expect(tilt().style.transform).toBe('rotateX(34deg)');
    await pointer('pointercancel', -20, -200);
    expect(root.querySelector('.skin-area.grabbing')).toBeNull();
  });
});
