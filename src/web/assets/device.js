'use strict';
// A device's chart of today (refreshed) and of a chosen prior day.
const address = K.param('address');
const base = '/api/devices/' + encodeURIComponent(address);
let today = null, prior = null;
document.getElementById('history-link').href = '/history.html?address=' + encodeURIComponent(address);

async function loadToday() {
  try {
    const d = await K.json(base);
    document.getElementById('title').textContent = d.kind.toUpperCase() + ' ' + d.address;
    const day = await K.json(base + '/today');
    if (today && day.series.length) {
      // Keep the reader's zoom while the day grows.
      const range = today.xAxisRange();
      const zoomed = today.isZoomed('x');
      today = K.chart(document.getElementById('chart'), document.getElementById('legend'), day, today);
      if (today && zoomed) today.updateOptions({ dateWindow: range });
    } else {
      today = K.chart(document.getElementById('chart'), document.getElementById('legend'), day, today);
    }
    K.message('');
  } catch (e) { K.message(e.message); }
}

function setCsv(date) {
  document.getElementById('csv-link').href = base + '/log.csv?date=' + encodeURIComponent(date);
}

document.getElementById('prior-form').addEventListener('submit', async ev => {
  ev.preventDefault();
  const date = document.getElementById('prior-date').value;
  setCsv(date);
  try {
    const day = await K.json(base + '/day?date=' + encodeURIComponent(date));
    prior = K.chart(document.getElementById('prior-chart'), document.getElementById('prior-legend'), day, prior);
  } catch (e) {
    if (prior) { prior.destroy(); prior = null; }
    document.getElementById('prior-chart').textContent = e.message;
  }
});

const yesterday = new Date(Date.now() - 86400000);
document.getElementById('prior-date').value = K.isoDate(yesterday);
setCsv(K.isoDate(yesterday));
loadToday();
setInterval(loadToday, 10000);
