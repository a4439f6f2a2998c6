// The page's one WebSocket, with reconnection. Trees are recognised from the raw
// text and only the newest is kept, so a burst of file events does not parse
// several megabytes per event.

import type { ClientMessage } from './protocol';

export type ConnectionStatus = 'connecting' | 'connected' | 'reconnecting' | 'failed';

export interface ConnectionEvents {
  onStatus(status: ConnectionStatus, info: { failures: number; retryAt: number | null; everConnected: boolean }): void;
  onOpen(reconnected: boolean): void;
  onClose(): void;
  onText(raw: string): void;
  onTree(raw: string): void;
}

const TREE_PREFIX = '{"type":"file_tree"';
export const FAILURES_BEFORE_HINT = 3;

export function isTreeText(raw: string): boolean {
  return raw.startsWith(TREE_PREFIX);
}

// Reconnect delay: 0.5 s doubling up to 5 s.
export function backoffDelay(attempt: number): number {
  return Math.min(5000, 500 * 2 ** Math.max(0, attempt));
}

export class Connection {
  private ws: WebSocket | null = null;
  private failures = 0;
  private everConnected = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private decoder = new TextDecoder();
  private readonly url: string;
  private readonly events: ConnectionEvents;

  constructor(url: string, events: ConnectionEvents) {
    this.url = url;
    this.events = events;
  }

  get open(): boolean {
    return this.ws?.readyState === WebSocket.OPEN;
  }

  start(): void {
    this.connect();
  }

  // Drops the connection now and reconnects at once (used by Retry).
  retryNow(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (!this.ws || this.ws.readyState === WebSocket.CLOSED) this.connect();
  }

  send(msg: ClientMessage): boolean {
    if (!this.ws || this.ws.readyState !== WebSocket.OPEN) return false;
    this.ws.send(JSON.stringify(msg));
    return true;
  }

  private connect(): void {
    this.events.onStatus(this.everConnected ? 'reconnecting' : 'connecting', {
      failures: this.failures,
      retryAt: null,
      everConnected: this.everConnected,
    });
    let ws: WebSocket;
    try {
      ws = new WebSocket(this.url);
    } catch {
      this.scheduleReconnect();
      return;
    }
    ws.binaryType = 'arraybuffer';
    this.ws = ws;
    let opened = false;
    ws.onopen = () => {
      opened = true;
      const reconnected = this.everConnected;
      this.failures = 0;
      this.everConnected = true;
      this.events.onStatus('connected', { failures: 0, retryAt: null, everConnected: true });
      this.events.onOpen(reconnected);
    };
    ws.onmessage = (ev) => {
      const raw = typeof ev.data === 'string' ? ev.data : this.decoder.decode(ev.data as ArrayBuffer);
      if (isTreeText(raw)) this.events.onTree(raw);
      else this.events.onText(raw);
    };
    ws.onclose = () => {
      if (this.ws !== ws) return;
      this.ws = null;
      if (opened) this.events.onClose();
      else this.failures++;
      this.scheduleReconnect();
    };
  }

  private scheduleReconnect(): void {
    const delay = backoffDelay(this.failures);
    const retryAt = Date.now() + delay;
    const status: ConnectionStatus = this.failures >= FAILURES_BEFORE_HINT ? 'failed' : 'reconnecting';
    this.events.onStatus(status, { failures: this.failures, retryAt, everConnected: this.everConnected });
    this.timer = setTimeout(() => {
      this.timer = null;
      this.connect();
    }, delay);
  }
}
