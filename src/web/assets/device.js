'use strict';
// A device's chart of today (refreshed) and of a chosen prior day.
const address = K.param('address');
const base = '/api/devices/' + encodeURIComponent(address);
let today = null;
document.getElementById('history-link').href = '/history.html?address=' + encodeURIComponent(address);

// The commands, when this dashboard takes them for the device (an FX,
// control on, a token set): each asks first, then shows what the FX did.
const commands = {
  on: ['Inverter on', 'The inverter runs: AC output from the batteries when the grid is not used.'],
  search: ['Inverter search', 'The inverter sleeps and pulses for a load; small loads may get no power.'],
  off: ['Inverter off', 'The inverter stops: no AC output from the batteries.'],
  use: ['AC input use', 'The FX takes the grid or generator again: pass-through and charging.'],
  drop: ['AC input drop', 'The FX leaves the grid or generator and runs the loads from the batteries.'],
  'aux-on': ['Aux output on', 'The 12 V aux output turns on (a generator start, a fan, a relay).'],
  'aux-off': ['Aux output off', 'The 12 V aux output turns off.'],
};
let deviceTitle = '';
const commandButtons = [...document.querySelectorAll('#commands button[data-command]')];

function ask(word) {
  const dialog = document.getElementById('command-confirm');
  document.getElementById('command-question').textContent =
    'Send "' + commands[word][0] + '" to ' + deviceTitle + '?';
  document.getElementById('command-effect').textContent = commands[word][1];
  dialog.returnValue = '';
  return new Promise(resolve => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'send'), { once: true });
    dialog.showModal();
  });
}

async function sendCommand(word) {
  if (!(await ask(word))) return;
  const outcome = document.getElementById('command-outcome');
  const name = commands[word][0];
  outcome.className = '';
  outcome.textContent = name + ': sent, waiting for the FX\'s records...';
  commandButtons.forEach(b => { b.disabled = true; });
  try {
    const r = await fetch(base + '/command', {
      method: 'POST', credentials: 'same-origin', cache: 'no-store',
      headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ command: word }),
    });
    if (r.status === 401) { location.href = '/login'; return; }
    let j = null;
    try { j = await r.json(); } catch (e) { j = null; }
    const text = j && (j.text || j.error);
    outcome.textContent = name + ': ' + (text || r.status + ' ' + r.statusText);
    outcome.className = j && j.outcome === 'confirmed' ? 'ok' : 'alert';
  } catch (e) {
    outcome.textContent = name + ': ' + e.message;
    outcome.className = 'alert';
  } finally {
    commandButtons.forEach(b => { b.disabled = false; });
  }
}
commandButtons.forEach(b => b.addEventListener('click', () => sendCommand(b.dataset.command)));

async function loadToday() {
  try {
    const d = await K.json(base);
    deviceTitle = K.title(d);
    document.getElementById('title').textContent = deviceTitle;
    document.getElementById('commands').hidden = d.commands !== true;
    const day = await K.json(base + '/today');
    // Keep the reader's zoom while the day grows.
    const zoom = today && day.series.length && today.isZoomed('x') ? today.xAxisRange() : null;
    today = K.chart(document.getElementById('chart'), null, day, today);
    if (today && zoom) today.updateOptions({ dateWindow: zoom });
    K.message('');
  } catch (e) { K.message(e.message); }
}

function setCsv(date) {
  document.getElementById('csv-link').href = base + '/log.csv?date=' + encodeURIComponent(date);
}

K.chartForm('prior-form', 'prior-date', 'prior-chart', null,
  date => base + '/day?date=' + encodeURIComponent(date), setCsv);

// A day asked for (from a history table) is shown at once.
const asked = K.param('date');
const yesterday = K.isoDate(new Date(Date.now() - 86400000));
const first = asked && /^\d{4}-\d\d-\d\d$/.test(asked) ? asked : yesterday;
document.getElementById('prior-date').value = first;
setCsv(first);
if (first === asked) {
  document.getElementById('prior-form').requestSubmit();
  document.getElementById('prior-form').scrollIntoView();
}
loadToday();
setInterval(loadToday, 10000);
