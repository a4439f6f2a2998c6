import { test } from 'node:test';
import assert from 'node:assert/strict';
import { crc32 as zlibCrc32, inflateSync } from 'node:zlib';
import { MASK_COLOUR, coveredPixels, crc32, encodeGreyPng, greyFromOverlay, overlayFromGrey } from '../../src/mask';

// RGBA pixels from grey levels, as a decoded grey PNG comes out of a canvas.
const rgbaOfGrey = (greys: number[]) => new Uint8ClampedArray(greys.flatMap((g) => [g, g, g, 255]));

test('a mask from the server becomes the painted layer and goes back as the same greys', () => {
  // Grey levels either side of the server's threshold.
  const greys = [0, 127, 128, 255, 40, 200];
  const overlay = overlayFromGrey(rgbaOfGrey(greys));
  assert.deepEqual([...overlay.subarray(12, 16)], [...MASK_COLOUR, 255], 'text in the mask colour, opaque');
  assert.deepEqual([...overlay.subarray(0, 4)], [0, 0, 0, 0], 'no text: transparent');
  assert.deepEqual([...greyFromOverlay(overlay)], [0, 0, 255, 255, 0, 255]);
  assert.equal(coveredPixels(overlay), 3);

  // A brush's soft edge counts where it covers more than half.
  const soft = new Uint8ClampedArray([9, 9, 9, 127, 9, 9, 9, 128, 0, 0, 0, 0]);
  assert.deepEqual([...greyFromOverlay(soft)], [0, 255, 0]);
});

// The chunks of a PNG file: [type, data], with each CRC checked.
function chunks(png: Uint8Array): [string, Buffer][] {
  const buf = Buffer.from(png);
  assert.deepEqual([...buf.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const out: [string, Buffer][] = [];
  for (let at = 8; at < buf.length;) {
    const len = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + len);
    assert.equal(buf.readUInt32BE(at + 8 + len), zlibCrc32(buf.subarray(at + 4, at + 8 + len)), `CRC of ${type}`);
    out.push([type, data]);
    at += 12 + len;
  }
  return out;
}

test('a drawn mask is sent as an 8-bit grey PNG of the area, row by row', async () => {
  const [w, h] = [5, 3];
  const grey = new Uint8Array(w * h);
  grey.set([255, 255], 1); // row 0
  grey[w * 2 + 4] = 255; // the last pixel
  const file = chunks(await encodeGreyPng(grey, w, h));
  assert.deepEqual(
    file.map(([t]) => t),
    ['IHDR', 'IDAT', 'IEND'],
  );
  const ihdr = file[0][1];
  assert.deepEqual([ihdr.readUInt32BE(0), ihdr.readUInt32BE(4)], [w, h]);
  assert.deepEqual([...ihdr.subarray(8)], [8, 0, 0, 0, 0], '8 bits, grey, not interlaced');
  // Each row: filter byte 0, then its pixels.
  const raw = inflateSync(file[1][1]);
  assert.deepEqual([...raw], [...[0, 0, 255, 255, 0, 0], ...[0, 0, 0, 0, 0, 0], ...[0, 0, 0, 0, 0, 255]]);
  await assert.rejects(encodeGreyPng(grey, 4, 4), /15 grey bytes for 4 x 4 pixels/);
  assert.equal(crc32(new TextEncoder().encode('123456789')), 0xcbf43926);
});
