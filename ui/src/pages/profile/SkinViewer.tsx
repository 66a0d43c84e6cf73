import { useMemo, useRef, useState } from 'preact/hooks';
import {
  DEFAULT_PITCH,
  dragView,
  faceBackground,
  skinParts,
  yawFromTransform,
  type Face,
  type Part,
  type View,
} from './skin';

interface SkinViewerProps {
  // Already checked by safeSkinUri: it goes into a url() as it is.
  dataUri: string;
  slim: boolean;
}

interface DragStart {
  x: number;
  y: number;
  view: View;
}

function FaceBlock({ face, kind }: { face: Face; kind: string }) {
  const background = faceBackground(face);
  return (
    <div
      class={`skin-face skin-${kind}`}
      data-face={face.name}
      style={{
        width: `${face.width}px`,
        height: `${face.height}px`,
        left: `${-face.width / 2}px`,
        top: `${-face.height / 2}px`,
        backgroundSize: background.size,
        backgroundPosition: background.position,
        transform: face.transform,
        boxShadow: face.tint ? `inset 0 0 0 999px ${face.tint}` : undefined,
      }}
    />
  );
}

function PartBlock({ part }: { part: Part }) {
  return (
    <div
      class="skin-part"
      data-part={part.name}
      style={{ transform: `translate3d(${part.x}px, ${part.y}px, 0)` }}
    >
      {part.layers.map((layer) =>
        layer.faces.map((face) => (
          <FaceBlock key={`${layer.kind}-${face.name}`} face={face} kind={layer.kind} />
        )),
      )}
    </div>
  );
}

// The skin as a CSS-3D figure: it turns on its own until the player first
// takes hold of it, and then stays where it was let go.
export function SkinViewer({ dataUri, slim }: SkinViewerProps) {
  const parts = useMemo(() => skinParts(slim), [slim]);
  const [manual, setManual] = useState<View | null>(null);
  // Set while the pointer is pressed on the figure.
  const [drag, setDrag] = useState<DragStart | null>(null);
  const spinRef = useRef<HTMLDivElement>(null);

  const press = (event: PointerEvent) => {
    const current = spinRef.current ? getComputedStyle(spinRef.current).transform : '';
    const start = manual ?? { yaw: yawFromTransform(current), pitch: DEFAULT_PITCH };
    setDrag({ x: event.clientX, y: event.clientY, view: start });
    setManual(start);
    (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
  };
  const move = (event: PointerEvent) => {
    if (!drag) return;
    setManual(dragView(drag.view, event.clientX - drag.x, event.clientY - drag.y));
  };
  const release = (event: PointerEvent) => {
    if (!drag) return;
    setDrag(null);
    const target = event.currentTarget as Element;
    if (target.hasPointerCapture?.(event.pointerId)) target.releasePointerCapture(event.pointerId);
  };

  const pitch = manual ? manual.pitch : DEFAULT_PITCH;
  return (
    <div
      class={drag ? 'skin-area grabbing' : 'skin-area'}
      style={{ '--skin': `url("${dataUri}")` }}
      onPointerDown={press}
      onPointerMove={move}
      onPointerUp={release}
      onPointerCancel={release}
    >
      <div class="skin-shadow" aria-hidden="true" />
      <div class="skin-tilt" style={{ transform: `rotateX(${pitch}deg)` }}>
        <div
          ref={spinRef}
          class={manual ? 'skin-spin' : 'skin-spin auto'}
          style={manual ? { transform: `rotateY(${manual.yaw}deg)` } : undefined}
        >
          {parts.map((part) => (
            <PartBlock key={part.name} part={part} />
          ))}
        </div>
      </div>
    </div>
  );
}
