'use strict';
// A device's chart of today (refreshed) and of a chosen prior day.
const address = K.param('address');
const base = '/api/devices/' + encodeURIComponent(address);
let today = null;
document.getElementById('history-link').href = '/history.html?address=' + encodeURIComponent(address);

async function loadToday() {
  try {
    const d = await K.json(base);
    document.getElementById('title').textContent = K.title(d);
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
