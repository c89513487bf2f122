// The page of `ev40 serve`: the board's panel, digit, LEDs, push buttons, status, console and
// registers as the server sends them on /ws, and the stylus, the buttons, the keys and the
// controls sent back. Plain
// JavaScript, no library: the protocol is emulator/front/serve/wire_protocol.h's.
'use strict';

(() => {
  const WIDTH = 320, HEIGHT = 240, PACKED = WIDTH * HEIGHT / 2;
  const KEY_FRAME = 1, DELTA_FRAME = 2, STATE_FILE = 3, LOAD_STATE = 1;
  const MAX_SERIAL = 1024, MAX_STATE = 64 * 1024 * 1024, CONSOLE_KEPT = 200000;

  const $ = (id) => document.getElementById(id);
  const canvas = $('panel');
  const context = canvas.getContext('2d');
  const picture = context.createImageData(WIDTH, HEIGHT);

  // What the page knows, also for whoever drives it from outside (the browser tests).
  const ev40 = window.ev40 = {
    connected: false, closed: '', hello: null, role: '', status: null, frames: 0, inputs: [], notices: [],
  };
  let socket = null;
  let palette = [], offColour = [0, 0, 0];
  let panel = null, panelOn = false;

  const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const controlling = () => ev40.role === 'control';

  function send(message) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(message);
  }
  const sendJson = (object) => send(JSON.stringify(object));

  function notice(text) {
    $('notice').textContent = text;
    ev40.notices.push(text);
  }

  function download(blob, name) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  // --- the panel ---------------------------------------------------------------------------

  function drawPanel() {
    const data = picture.data;
    for (let i = 0, o = 0; i < PACKED; ++i) {
      const pair = panel[i];
      for (const level of [pair >> 4, pair & 15]) {
        const c = panelOn ? palette[level] : offColour;
        data[o] = c[0]; data[o + 1] = c[1]; data[o + 2] = c[2]; data[o + 3] = 255;
        o += 4;
      }
    }
    context.putImageData(picture, 0, 0);
    ev40.frames += 1;
  }

  function applyFrame(bytes) {
    panelOn = bytes[1] === 1;
    if (bytes[0] === KEY_FRAME) {
      panel = bytes.slice(2, 2 + PACKED);
    } else if (panel) {
      for (let at = 2; at + 4 <= bytes.length;) {
        const offset = bytes[at] | bytes[at + 1] << 8, length = bytes[at + 2] | bytes[at + 3] << 8;
        at += 4;
        panel.set(bytes.subarray(at, at + length), offset);
        at += length;
      }
    }
    if (panel) drawPanel();
  }

  function fitPanel() {
    const choice = $('zoom').value;
    let zoom = Number(choice);
    if (choice === 'fit') {
      const room = Math.min($('screen').clientWidth, window.innerHeight * 0.7);
      zoom = Math.max(1, Math.floor(room / WIDTH));
    }
    canvas.style.width = `${WIDTH * zoom}px`;
    canvas.style.height = `${HEIGHT * zoom}px`;
  }

  // The pointer is the stylus: mouse, pen or finger, in panel pixels.
  let stylus = null;
  function panelPoint(event) {
    const box = canvas.getBoundingClientRect();
    const x = Math.floor((event.clientX - box.left) * WIDTH / box.width);
    const y = Math.floor((event.clientY - box.top) * HEIGHT / box.height);
    return [Math.min(WIDTH - 1, Math.max(0, x)), Math.min(HEIGHT - 1, Math.max(0, y))];
  }
  canvas.addEventListener('pointerdown', (event) => {
    if (!controlling() || stylus !== null) return;
    canvas.setPointerCapture(event.pointerId);
    const [x, y] = panelPoint(event);
    stylus = { id: event.pointerId, x, y };
    sendJson({ t: 'pen', action: 'press', x, y });
    event.preventDefault();
  });
  canvas.addEventListener('pointermove', (event) => {
    if (!stylus || event.pointerId !== stylus.id) return;
    const [x, y] = panelPoint(event);
    if (x === stylus.x && y === stylus.y) return;
    stylus.x = x;
    stylus.y = y;
    sendJson({ t: 'pen', action: 'move', x, y });
  });
  const lift = (event) => {
    if (!stylus || event.pointerId !== stylus.id) return;
    stylus = null;
    sendJson({ t: 'pen', action: 'release' });
  };
  canvas.addEventListener('pointerup', lift);
  canvas.addEventListener('pointercancel', lift);

  // --- the board's other parts and the status line -------------------------------------------

  function showStatus(status) {
    ev40.status = status;
    const line = $('status');
    line.replaceChildren(...status.fields.map((field) => {
      const span = document.createElement('span');
      span.textContent = field;
      return span;
    }));
    for (const segment of $('digit').querySelectorAll('rect')) {
      segment.classList.toggle('lit', (status.segs >> Number(segment.dataset.bit) & 1) === 0);  // active low
    }
    $('digit').setAttribute('aria-label', `7-segment digit, ${status.digit === ' ' ? 'blank' : status.digit}`);
    for (const [index, name] of [[0, 'pb9'], [1, 'pb10']]) {
      const led = $(`led-${name}`);
      led.classList.toggle('lit', status.leds[index]);
      led.setAttribute('aria-label', `LED ${name.toUpperCase()} ${status.leds[index] ? 'on' : 'off'}`);
    }
    for (const button of $('buttons').querySelectorAll('button')) {
      button.setAttribute('aria-pressed', String(status.buttons[Number(button.dataset.number) - 1]));
    }
    $('pause').textContent = status.state === 'paused' ? 'Resume' : 'Pause';
    $('fast-forward').setAttribute('aria-pressed', String(status.state === 'fast-forward'));
  }

  function showRole(message) {
    ev40.role = message.role;
    const others = message.viewers - 1;
    const watchers = others === 1 ? '1 other viewer watches' : `${others} other viewers watch`;
    $('role').textContent = controlling()
      ? `You control the board${others > 0 ? ` (${watchers})` : ''}`
      : `Watching: another viewer controls the board (${message.viewers} viewers)`;
    enableControls(controlling());
  }

  // The controls of the board work for the viewer in control only.
  function enableControls(on) {
    document.body.classList.toggle('watching', !on);
    for (const control of document.querySelectorAll('.control')) {
      if (control.tagName === 'BUTTON') control.disabled = !on;
      else control.classList.toggle('disabled', !on);
    }
    $('load-state').disabled = !on;
  }

  function showRegisters(message) {
    const rows = message.rows.map((row) => {
      const tr = document.createElement('tr');
      if (row.changed) tr.className = 'changed';
      for (const text of [row.name, row.address, row.value ?? '-', row.fields]) {
        const td = document.createElement('td');
        td.textContent = text;
        tr.appendChild(td);
      }
      return tr;
    });
    $('register-table').replaceChildren(...rows);
  }

  // --- the push buttons: held while pressed with the pointer, Space or Enter, or keys 1 to 4 ---

  // Those this page holds, to let go when it loses the keyboard. A press is always sent: the
  // board takes no press of a button already held (by a script, say) and tells what it holds.
  const heldByPage = new Set();
  function holdButton(number, down) {
    if (down ? !controlling() : !heldByPage.has(number)) return;
    if (down) heldByPage.add(number);
    else heldByPage.delete(number);
    sendJson({ t: 'button', number, down });
  }
  const holdKey = (event) => event.key === ' ' || event.key === 'Enter';
  for (const button of $('buttons').querySelectorAll('button')) {
    const number = Number(button.dataset.number);
    button.addEventListener('pointerdown', (event) => {
      button.setPointerCapture(event.pointerId);
      holdButton(number, true);
      event.preventDefault();
    });
    for (const end of ['pointerup', 'pointercancel', 'lostpointercapture']) {
      button.addEventListener(end, () => holdButton(number, false));
    }
    button.addEventListener('keydown', (event) => {
      if (!holdKey(event)) return;
      event.preventDefault();
      if (!event.repeat) holdButton(number, true);
    });
    button.addEventListener('keyup', (event) => { if (holdKey(event)) holdButton(number, false); });
  }
  // Keys 1 to 4 anywhere but where they are typed: the console takes them as text.
  const buttonKey = (event) => /^[1-4]$/.test(event.key) && !event.ctrlKey && !event.metaKey && !event.altKey;
  document.addEventListener('keydown', (event) => {
    if (!buttonKey(event) || event.target === $('console') || ['INPUT', 'SELECT'].includes(event.target.tagName)) return;
    event.preventDefault();
    if (!event.repeat) holdButton(Number(event.key), true);
  });
  document.addEventListener('keyup', (event) => { if (buttonKey(event)) holdButton(Number(event.key), false); });
  window.addEventListener('blur', () => { for (const number of [...heldByPage]) holdButton(number, false); });

  // --- the console: a terminal whose text is in the page --------------------------------------

  const terminal = $('console');
  function appendConsole(text) {
    let shown = terminal.textContent;
    for (const c of text) {
      if (c === '\r') continue;  // CR LF ends a line; a lone CR is not redrawn
      if (c === '\b') shown = shown.slice(0, -1);
      else shown += c;
    }
    if (shown.length > CONSOLE_KEPT) shown = shown.slice(shown.length - CONSOLE_KEPT);
    const atBottom = terminal.scrollTop + terminal.clientHeight >= terminal.scrollHeight - 4;
    terminal.textContent = shown;
    if (atBottom) terminal.scrollTop = terminal.scrollHeight;
  }

  // Each character one byte on the line, as the wire wants (U+0000..U+00FF).
  function sendBytes(text) {
    const bytes = Array.from(text).filter((c) => c.codePointAt(0) <= 0xff).join('');
    for (let at = 0; at < bytes.length; at += MAX_SERIAL) sendJson({ t: 'serial', text: bytes.slice(at, at + MAX_SERIAL) });
  }
  const KEYS = { Enter: '\r', Backspace: '\b', Tab: '\t', Escape: '\x1b' };
  terminal.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey || !controlling()) return;
    const text = KEYS[event.key] ?? (event.key.length === 1 ? event.key : '');
    if (!text) return;
    event.preventDefault();
    sendBytes(text);
  });
  terminal.addEventListener('paste', (event) => {
    event.preventDefault();
    if (controlling()) sendBytes(event.clipboardData.getData('text').replace(/\r?\n/g, '\r'));
  });

  // --- controls ----------------------------------------------------------------------------

  $('pause').addEventListener('click', () => sendJson({ t: 'pause', on: ev40.status?.state !== 'paused' }));
  $('fast-forward').addEventListener('click', () =>
    sendJson({ t: 'fast-forward', on: ev40.status?.state !== 'fast-forward' }));

  const rewindButton = $('rewind');
  let rewinding = false;
  const holdRewind = (on) => {
    if (on === rewinding || (on && !controlling())) return;
    rewinding = on;
    rewindButton.classList.toggle('held', on);
    sendJson({ t: 'rewind', on });
  };
  rewindButton.addEventListener('pointerdown', (event) => {
    rewindButton.setPointerCapture(event.pointerId);
    holdRewind(true);
  });
  for (const end of ['pointerup', 'pointercancel', 'lostpointercapture']) rewindButton.addEventListener(end, () => holdRewind(false));
  rewindButton.addEventListener('keydown', (event) => {
    if (event.key === ' ' || event.key === 'Enter') { event.preventDefault(); holdRewind(true); }
  });
  rewindButton.addEventListener('keyup', () => holdRewind(false));
  window.addEventListener('blur', () => holdRewind(false));

  $('save-state').addEventListener('click', () => sendJson({ t: 'save-state' }));
  $('load-state').addEventListener('change', async (event) => {
    const file = event.target.files[0];
    event.target.value = '';
    if (!file) return;
    if (file.size > MAX_STATE) {
      notice(`${file.name}: larger than a state file can be (${MAX_STATE} bytes)`);
      return;
    }
    const bytes = new Uint8Array(1 + file.size);
    bytes[0] = LOAD_STATE;
    bytes.set(new Uint8Array(await file.arrayBuffer()), 1);
    notice(`loading ${file.name}...`);
    send(bytes);
  });
  $('save-png').addEventListener('click', () => {
    const seconds = (ev40.status?.seconds ?? 0).toFixed(3);
    canvas.toBlob((blob) => download(blob, `panel-${seconds}s.png`), 'image/png');
  });

  const registers = $('registers');
  function inspect() {
    sendJson({ t: 'inspect', block: registers.hidden ? '' : $('block').value });
  }
  $('show-registers').addEventListener('click', () => {
    registers.hidden = !registers.hidden;
    $('show-registers').setAttribute('aria-pressed', String(!registers.hidden));
    inspect();
  });
  $('block').addEventListener('change', inspect);
  $('zoom').addEventListener('change', fitPanel);
  window.addEventListener('resize', fitPanel);

  // --- the connection ----------------------------------------------------------------------

  const handlers = {
    hello(message) {
      ev40.hello = message;
      palette = message.palette.map(rgb);
      offColour = rgb(message.off);
      $('image').textContent = message.image;
      $('block').replaceChildren(...message.blocks.map((name) => new Option(name, name)));
    },
    role: showRole,
    status: showStatus,
    console: (message) => appendConsole(message.text),
    registers: showRegisters,
    entered: (message) => ev40.inputs.push(message),
    notice: (message) => notice(message.text),
  };

  function received(event) {
    if (typeof event.data === 'string') {
      const message = JSON.parse(event.data);
      handlers[message.t]?.(message);
      return;
    }
    const bytes = new Uint8Array(event.data);
    if (bytes[0] === KEY_FRAME || bytes[0] === DELTA_FRAME) applyFrame(bytes);
    else if (bytes[0] === STATE_FILE) {
      const seconds = (ev40.status?.seconds ?? 0).toFixed(3);
      download(new Blob([bytes.subarray(1)]), `ev40-${seconds}s.state`);
    }
  }

  function connect() {
    socket = new WebSocket(`ws://${location.host}/ws`, 'ev40');
    socket.binaryType = 'arraybuffer';
    socket.addEventListener('open', () => { ev40.connected = true; });
    socket.addEventListener('message', received);
    socket.addEventListener('close', (event) => {
      ev40.connected = false;
      ev40.closed = event.reason || `closed (${event.code})`;
      $('role').textContent = `Disconnected: ${ev40.closed}. Reload the page to connect again.`;
      ev40.role = '';
      enableControls(false);
    });
  }

  fitPanel();
  connect();
})();
