'use strict';
// The overview: the system's power flow, today's and the month's energies,
// the week, a banner for what is wrong, and one folded card per device.
// One request a second at most: the devices every second, the system's
// totals in place of every thirtieth.
const SVG = 'http://www.w3.org/2000/svg';
const opened = new Set();      // addresses of the cards the reader opened
let flow = null;

function svg(tag, attrs, text) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

// A reading of a device's last record, or null.
function live(d, key) {
  const r = d.live.find(x => x.key === key) || d.today.find(x => x.key === key);
  return r && typeof r.value === 'number' ? r.value : null;
}
// The sum of a reading over devices, or null when none of them has it.
function sum(devices, key, f) {
  let s = null;
  for (const d of devices) {
    const v = f ? f(d) : live(d, key);
    if (v !== null && v !== undefined && !Number.isNaN(v)) s = (s || 0) + v;
  }
  return s;
}

// What the drawing shows, from the readings: watts on each path, positive
// in the drawn direction (panels to controllers to battery to inverters to
// loads; grid to inverters).
function flows(devices) {
  const mx = devices.filter(d => d.kind === 'mx');
  // A Radian is an inverter as an FX is, with the same keys.
  const fx = devices.filter(d => d.kind === 'fx' || d.kind === 'gs');
  const dc = devices.find(d => d.kind === 'dc');
  const zero = v => v === null ? 0 : v;
  const f = {
    pv: mx.length ? sum(mx, 'panel_watts') : null,
    cc: mx.length ? sum(mx, 'charger_watts') : null,
    inverter: fx.length ? sum(fx, null, d => zero(live(d, 'inverter_watts')) - zero(live(d, 'charger_watts'))) : null,
    grid: null,
    loads: fx.length ? sum(fx, null, d => Math.max(0, zero(live(d, 'inverter_watts')) +
      zero(live(d, 'line_watts')) - zero(live(d, 'charger_watts')))) : null,
    soc: dc ? live(dc, 'soc') : null,
    volts: null, amps: dc ? live(dc, 'net_amps') : null,
    hasGrid: fx.some(d => zero(live(d, 'line_volts')) > 10 || zero(live(d, 'buy_kwh')) > 0 ||
      zero(live(d, 'sell_kwh')) > 0),
  };
  if (f.hasGrid) f.grid = sum(fx, 'line_watts');
  // What the nodes say of themselves: the highest array voltage, the first
  // controller's and inverter's modes, the line's voltage.
  const most = (ds, key) => ds.reduce((m, d) => live(d, key) === null ? m : Math.max(m === null ? -Infinity : m, live(d, key)), null);
  const status = (d, key) => { const s = d && d.status.find(x => x.key === key); return s ? K.value(s) : null; };
  f.pvVolts = most(mx, 'panel_volts');
  f.lineVolts = most(fx, 'line_volts');
  f.ccMode = status(mx[0], 'charger_mode');
  f.fxMode = status(fx[0], 'operating_mode');
  for (const d of [dc, ...mx, ...fx]) {
    if (d && live(d, 'battery_volts') !== null) { f.volts = live(d, 'battery_volts'); break; }
  }
  // Into the battery: the monitor's current, else what the controllers
  // bring less what the inverters take.
  f.battery = f.amps !== null ? f.amps : zero(f.cc) - zero(f.inverter);
  return f;
}

const W = v => Math.floor(Math.abs(v) + 0.5).toLocaleString() + ' W';

// The drawing, made once for the system's kinds; its numbers change in place.
function drawFlow(f) {
  const box = document.getElementById('flow');
  const key = [f.pv !== null, f.inverter !== null, f.hasGrid].join();
  if (!flow || flow.key !== key) {
    const root = svg('svg', { viewBox: '0 0 400 260', role: 'img', 'aria-label': 'Power flow' });
    const defs = svg('defs');
    const marker = svg('marker', { id: 'arrow', viewBox: '0 0 10 10', refX: '8', refY: '5',
      markerWidth: '5', markerHeight: '5', orient: 'auto-start-reverse' });
    marker.append(svg('path', { d: 'M0,0 L10,5 L0,10 z', class: 'arrow-head' }));
    defs.append(marker);
    root.append(defs);
    const parts = {};
    const node = (name, x, y, title, lines) => {
      const g = svg('g', { class: 'node node-' + name });
      g.append(svg('rect', { x, y, width: 90, height: name === 'battery' ? 70 : 50, rx: 8 }));
      g.append(svg('text', { x: x + 45, y: y + 17, class: 'node-title' }, title));
      lines.forEach((l, i) => {
        const t = svg('text', { x: x + 45, y: y + 36 + i * 16, class: 'node-value', 'data-flow': l }, '-');
        parts[l] = t;
        g.append(t);
      });
      root.append(g);
    };
    const path = (name, x1, y1, x2, y2, lx, ly, anchor) => {
      const line = svg('line', { x1, y1, x2, y2, class: 'path', 'data-path': name });
      const label = svg('text', { x: lx, y: ly, class: 'path-value', 'text-anchor': anchor, 'data-flow': name }, '-');
      root.append(line, label);
      parts[name] = label;
      parts[name + '-line'] = line;
    };
    if (f.pv !== null) {
      node('pv', 10, 10, 'Panels', ['pv-volts']);
      node('cc', 10, 105, 'Controllers', ['cc-mode']);
      path('pv', 55, 60, 55, 105, 62, 87, 'start');
      path('cc', 100, 130, 155, 130, 127, 123, 'middle');
    }
    node('battery', 155, 100, 'Battery', f.soc !== null ? ['soc', 'volts', 'amps'] : ['volts']);
    if (f.inverter !== null) {
      node('inverter', 300, 105, 'Inverters', ['fx-mode']);
      node('loads', 300, 200, 'AC loads', ['loads-watts']);
      path('inverter', 245, 130, 300, 130, 272, 123, 'middle');
      path('loads', 345, 155, 345, 200, 338, 182, 'end');
      if (f.hasGrid) {
        node('grid', 300, 10, 'Grid', ['line-volts']);
        path('grid', 345, 60, 345, 105, 338, 87, 'end');
      }
    }
    box.replaceChildren(root);
    flow = { key, parts };
  }
  const p = flow.parts;
  const setPath = (name, v) => {
    if (!p[name]) return;
    p[name].textContent = v === null ? '-' : W(v);
    const line = p[name + '-line'];
    const moving = v !== null && Math.abs(v) >= 0.5;
    line.classList.toggle('moving', moving);
    line.classList.toggle('back', moving && v < 0);
    if (moving) {
      // The arrow at the end the power goes to.
      line.setAttribute(v < 0 ? 'marker-start' : 'marker-end', 'url(#arrow)');
      line.removeAttribute(v < 0 ? 'marker-end' : 'marker-start');
    } else {
      line.removeAttribute('marker-end');
      line.removeAttribute('marker-start');
    }
  };
  setPath('pv', f.pv);
  setPath('cc', f.cc);
  setPath('inverter', f.inverter);
  setPath('loads', f.loads);
  setPath('grid', f.grid);
  const fmt = (v, unit, digits) => v === null ? '-' : v.toLocaleString(undefined,
    { minimumFractionDigits: digits, maximumFractionDigits: digits }) + ' ' + unit;
  if (p.soc) p.soc.textContent = fmt(f.soc, '%', 0);
  if (p.volts) p.volts.textContent = fmt(f.volts, 'V', 1);
  if (p.amps) p.amps.textContent = (f.amps > 0 ? '+' : '') + fmt(f.amps, 'A', 1);
  const text = v => v === null || v === undefined ? '-' : v;
  if (p['pv-volts']) p['pv-volts'].textContent = fmt(f.pvVolts, 'V', 0);
  if (p['cc-mode']) p['cc-mode'].textContent = text(f.ccMode);
  if (p['fx-mode']) p['fx-mode'].textContent = text(f.fxMode);
  if (p['loads-watts']) p['loads-watts'].textContent = f.loads === null ? '-' : W(f.loads);
  if (p['line-volts']) p['line-volts'].textContent = fmt(f.lineVolts, 'V', 0);
  if (p.grid) p.grid.textContent = f.grid === null ? '-' : W(f.grid) + (f.grid < 0 ? ' out' : ' in');
}

// The main values a folded card shows, by kind.
const MAIN = {
  fx: ['inverter_watts', 'battery_volts', 'operating_mode'],
  mx: ['charger_watts', 'panel_volts', 'charger_mode'],
  dc: ['soc', 'battery_volts', 'net_amps'],
  gs: ['inverter_watts', 'battery_volts', 'operating_mode'],
};

function card(d) {
  const c = K.el('details', 'card');
  c.dataset.address = d.address;
  c.open = opened.has(d.address);
  c.addEventListener('toggle', () => { if (c.open) opened.add(d.address); else opened.delete(d.address); });
  const s = K.el('summary');
  const h = K.el('h3');
  h.append(K.el('span', null, K.title(d)));
  h.append(K.el('span', 'when', d.lastRecord ? 'last record ' + d.lastRecord : 'no record yet'));
  s.append(h);
  const all = [...d.live, ...d.status];
  const main = K.el('div', 'main-values');
  (MAIN[d.kind] || []).forEach(key => {
    const r = all.find(x => x.key === key);
    if (r) main.append(K.el('span', null, K.value(r)));
  });
  s.append(main);
  c.append(s);
  if (d.silent) c.append(K.el('p', 'alert silence', d.silenceText || 'No data'));
  const dl = K.el('dl');
  const row = (label, text, key) => {
    const dt = K.el('dt', null, label);
    const dd = K.el('dd', null, text);
    if (key) dd.dataset.key = key;
    dl.append(dt, dd);
  };
  d.live.forEach(r => row(r.label, K.value(r), r.key));
  d.status.forEach(r => row(r.label, K.value(r), r.key));
  d.today.forEach(r => row(r.label, K.value(r), r.key));
  c.append(dl);
  const nav = K.el('nav');
  const a1 = K.el('a', null, 'Chart'); a1.href = '/device.html?address=' + encodeURIComponent(d.address);
  const a2 = K.el('a', null, 'History'); a2.href = '/history.html?address=' + encodeURIComponent(d.address);
  nav.append(a1, a2);
  c.append(nav);
  return c;
}

// StarGate opens a session now and then: between two it is idle, and down
// only while its sessions fail. MQTT holds its link: not connected is down.
function link(id, name, l, sessions) {
  const e = document.getElementById(id);
  const down = l.enabled && (sessions ? l.failed : !l.connected);
  e.classList.toggle('up', l.enabled && l.connected && !down);
  e.classList.toggle('down', down);
  e.title = l.enabled ? l.text : 'off';
  e.textContent = name + (!l.enabled ? ' off' : down ? ' down' : l.connected ? ' up' : ' idle');
  return down;
}

// What is wrong, at the top: each silent device with its silence, each link
// that is down, since when the program saw it so.
function banner(s, down) {
  const b = document.getElementById('banner');
  const lines = [];
  s.devices.filter(d => d.silent).forEach(d => lines.push(K.title(d) + ' is silent: ' +
    (d.silenceText || 'No data')));
  const since = l => (l.since ? ' since ' + l.since : '') + (l.text ? ': ' + l.text : '');
  if (down.stargate) lines.push('StarGate sessions failing' + since(s.stargate));
  if (down.mqtt) lines.push('MQTT link down' + since(s.mqtt));
  b.replaceChildren(...lines.map(t => K.el('p', null, t)));
  b.hidden = lines.length === 0;
}

const ROWS = [
  ['production', 'Production'], ['consumption', 'Consumption'], ['gridImport', 'Grid import'],
  ['gridExport', 'Grid export'], ['gridNet', 'Grid net'], ['batteryCharge', 'Battery charge'],
  ['batteryDischarge', 'Battery discharge'],
];
// The week's bars: key, class, whether it is the grid's, label.
const BARS = [
  ['production', 'prod', false, 'Production'], ['consumption', 'cons', false, 'Consumption'],
  ['gridImport', 'imp', true, 'Grid import'], ['gridExport', 'exp', true, 'Grid export'],
];
const kwh = v => v.toLocaleString(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 }) + ' kWh';

function totals(t) {
  for (const id of ['today', 'month']) {
    const dl = document.getElementById(id);
    dl.replaceChildren();
    ROWS.forEach(([key, label]) => {
      if (t[id][key] === null) return;
      const dd = K.el('dd', null, kwh(t[id][key]));
      dd.dataset.key = key;
      dl.append(K.el('dt', null, label), dd);
    });
    if (!dl.children.length) dl.append(K.el('dt', null, 'Nothing counted yet'));
  }
  const week = document.getElementById('week');
  // The grid's bars only where an inverter counted it in the week.
  const keys = BARS.filter(([key, , grid]) => !grid || t.days.some(d => d[key] !== null));
  document.querySelectorAll('#week-legend [data-key]').forEach(e => {
    e.hidden = !keys.some(([key]) => key === e.dataset.key);
  });
  const max = Math.max(1e-9, ...t.days.map(d => Math.max(...keys.map(([key]) => d[key] || 0))));
  week.replaceChildren(...t.days.map(d => {
    const col = K.el('div', 'day');
    col.dataset.period = d.period;
    const bars = K.el('div', keys.length > 2 ? 'bars four' : 'bars');
    for (const [key, cls, , label] of keys) {
      const bar = K.el('span', 'vbar ' + cls);
      bar.dataset.key = key;
      // The height through the style object: no style attribute.
      bar.style.height = Math.round(100 * (d[key] || 0) / max) + '%';
      bar.title = label + ' ' + (d[key] === null ? '-' : kwh(d[key]));
      bars.append(bar);
    }
    const [y, m, day] = d.period.split('-').map(Number);
    col.append(bars, K.el('span', 'day-label',
      new Date(y, m - 1, day).toLocaleDateString(undefined, { weekday: 'short' })));
    col.append(K.el('span', 'day-value', d.production === null ? '' : d.production.toFixed(1)));
    return col;
  }));
}

async function refreshDevices() {
  const s = await K.json('/api/devices');
  banner(s, {
    stargate: link('link-stargate', 'StarGate', s.stargate, true),
    mqtt: link('link-mqtt', 'MQTT', s.mqtt, false),
  });
  document.getElementById('flow-panel').hidden = s.devices.length === 0;
  if (s.devices.length) drawFlow(flows(s.devices));
  document.getElementById('cards').replaceChildren(...s.devices.map(card));
  K.message(s.devices.length ? '' : 'No device has sent a record yet.');
}

let tick = 0;
async function poll() {
  try {
    if (tick % 30 === 1) totals(await K.json('/api/system'));
    else await refreshDevices();
  } catch (e) {
    K.message('No answer from Kestrano: ' + e.message);
  }
  tick++;
}
poll();
setInterval(poll, 1000);
