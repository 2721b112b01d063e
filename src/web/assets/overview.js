'use strict';
// The overview: one card per device, refreshed every second.
function card(d) {
  const c = K.el('article', 'card');
  c.dataset.address = d.address;
  const h = K.el('h2');
  h.append(K.el('span', null, K.title(d)));
  h.append(K.el('span', 'when', d.lastRecord ? 'last record ' + d.lastRecord : 'no record yet'));
  c.append(h);
  if (d.silent) c.append(K.el('p', 'alert silence', d.silenceText || 'No data'));
  const dl = K.el('dl');
  const row = (label, text, key) => {
    const dt = K.el('dt', null, label);
    const dd = K.el('dd', null, text);
    if (key) dd.dataset.key = key;
    dl.append(dt, dd);
  };
  d.live.forEach(r => row(r.label, K.value(r), r.key));
  d.status.forEach(s => row(s.label, K.value(s), s.key));
  d.today.forEach(r => row(r.label, K.value(r), r.key));
  c.append(dl);
  const nav = K.el('nav');
  const a1 = K.el('a', null, 'Chart'); a1.href = '/device.html?address=' + encodeURIComponent(d.address);
  const a2 = K.el('a', null, 'History'); a2.href = '/history.html?address=' + encodeURIComponent(d.address);
  nav.append(a1, a2);
  c.append(nav);
  return c;
}

function link(id, l) {
  const e = document.getElementById(id);
  e.classList.toggle('up', l.enabled && l.connected);
  e.classList.toggle('down', l.enabled && !l.connected);
  e.title = l.enabled ? l.text : 'off';
  e.textContent = e.id === 'link-mqtt' ? 'MQTT' : 'StarGate';
  e.textContent += l.enabled ? (l.connected ? ' up' : ' down') : ' off';
}

async function refresh() {
  try {
    const s = await K.json('/api/devices');
    const cards = document.getElementById('cards');
    cards.replaceChildren(...s.devices.map(card));
    link('link-stargate', s.stargate);
    link('link-mqtt', s.mqtt);
    K.message(s.devices.length ? '' : 'No device has sent a record yet.');
  } catch (e) {
    K.message('No answer from Kestrano: ' + e.message);
  }
}
refresh();
setInterval(refresh, 1000);
