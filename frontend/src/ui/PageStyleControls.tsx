// The page editor's style controls: font, size and colours for the page or one block.
import { type StyleOverrides, rgbToHex, hexToRgb } from '../pageEdit';

export function StyleControls({
  idPrefix,
  value,
  fallback,
  onChange,
}: {
  idPrefix: string;
  value: StyleOverrides;
  fallback?: {
    font_size: number;
    text_color: [number, number, number];
    stroke_color: [number, number, number];
    stroke_width: number;
  };
  onChange: (o: StyleOverrides) => void;
}) {
  const number = (s: string) => (s.trim() === '' ? undefined : Number(s));
  return (
    <div class="style-controls">
      <label for={`${idPrefix}-size`}>Font size</label>
      <input
        id={`${idPrefix}-size`}
        type="number"
        min={1}
        max={400}
        step={0.5}
        placeholder={fallback ? `auto (${fallback.font_size})` : 'auto'}
        value={value.font_size ?? ''}
        onChange={(e) => onChange({ font_size: number((e.target as HTMLInputElement).value) })}
      />
      <label for={`${idPrefix}-text`}>Text colour</label>
      <input
        id={`${idPrefix}-text`}
        type="color"
        value={rgbToHex(value.text_color ?? fallback?.text_color ?? [0, 0, 0])}
        onInput={(e) => onChange({ text_color: hexToRgb((e.target as HTMLInputElement).value) })}
      />
      <label for={`${idPrefix}-stroke`}>Stroke colour</label>
      <input
        id={`${idPrefix}-stroke`}
        type="color"
        value={rgbToHex(value.stroke_color ?? fallback?.stroke_color ?? [255, 255, 255])}
        onInput={(e) => onChange({ stroke_color: hexToRgb((e.target as HTMLInputElement).value) })}
      />
      <label for={`${idPrefix}-width`}>Stroke width</label>
      <input
        id={`${idPrefix}-width`}
        type="number"
        min={0}
        max={50}
        step={1}
        placeholder={fallback ? `auto (${fallback.stroke_width})` : 'auto'}
        value={value.stroke_width ?? ''}
        onChange={(e) => onChange({ stroke_width: number((e.target as HTMLInputElement).value) })}
      />
      <button
        type="button"
        class="link"
        onClick={() =>
          onChange({ font_size: undefined, text_color: undefined, stroke_color: undefined, stroke_width: undefined })
        }
      >
        Reset
      </button>
    </div>
  );
}
