  /* The drawing: the text forms of numbers and times, the page's header and banner, the uPlot
     path builders of raw events and summary buckets, the y scales, one chart per lane and the
     tooltip. Part of the viewer script (see decode.js). */

  // ---- formatting -------------------------------------------------------------------------------

  function fmtNum(v) {
    if (v === null || v === undefined) return '–';
    if (!Number.isFinite(v)) return String(v);
    return String(Number(v.toPrecision(7)));
  }

  // Decimals that tell ticks incr apart.
  function tickDecimals(incr) {
    return Number.isFinite(incr) && incr > 0 ? Math.min(12, Math.max(0, Math.ceil(-Math.log10(incr) - 1e-9))) : 0;
  }

  // Css px of a y axis gutter: g_dAxisPx, or what its widest label needs, so that none is cut.
  function yAxisSize(u, values, axisIdx, cycleNum) {
    const axis = u.axes[axisIdx];
    if (cycleNum > 1 && axis._size) return axis._size;   // settled once: no grow-and-shrink loop
    let widest = 0;
    if (values) {
      u.ctx.font = axis.font[0];
      for (const v of values) widest = Math.max(widest, u.ctx.measureText(String(v)).width / devicePixelRatio);
    }
    return Math.max(g_dAxisPx, Math.ceil(widest + axis.ticks.size + axis.gap + 2));
  }

  function fmtTick(v, incr) {
    return Number.isFinite(v) ? v.toFixed(tickDecimals(incr)) : '';
  }

  // The UTC time of day of t seconds since the start, to the decimals that tell ticks incr apart
  // ('' when the start is not set): the x axis's second line.
  function utcTick(t, incr) {
    const iso = utcOf(t);
    if (!iso) return '';
    const decimals = Math.min(9, tickDecimals(incr));
    return iso.slice(11, decimals > 0 ? 20 + decimals : 19);
  }

  function hasStart() {
    const start = state.data && state.data.info.startNs;
    return typeof start === 'string' && /^-?\d+$/.test(start);
  }

  // The x axis labels: seconds since the start and, when the start is set, UTC beneath.
  function xTicks(splits, incr) {
    const utc = hasStart();
    return splits.map(v => fmtTick(v, incr) + (utc ? '\n' + utcTick(v, incr) : ''));
  }

  // Css px between x ticks: room for the longest label at the resolution the view needs (a few
  // seconds in, a microsecond wide view needs labels like 303.499512).
  function xLabelSpace(u, axis, min, max, dim) {
    const incr = (max - min) / Math.max(1, dim / 80);
    const seconds = String(Math.round(Math.max(Math.abs(min), Math.abs(max)))).length + tickDecimals(incr) + 2;
    const chars = hasStart() ? Math.max(seconds, 10 + Math.min(9, tickDecimals(incr))) : seconds;
    return Math.max(50, chars * 7 + 16);
  }

  // "1 command", "0 commands", "2 commands".
  function counted(n, word) {
    return n + ' ' + word + (n === 1 ? '' : 's');
  }

  function fmtSeconds(t) {
    return Number.isFinite(t) ? t.toFixed(9) + ' s' : String(t);
  }

  // Absolute UTC of t seconds since the start, nanosecond digits, or '' when the start is not set.
  function utcOf(t) {
    const start = state.data.info.startNs;
    if (typeof start !== 'string' || !/^-?\d+$/.test(start) || !Number.isFinite(t)) return '';
    const ns = BigInt(start) + BigInt(Math.round(t * 1e9));
    const perSecond = 1000000000n;
    let seconds = ns / perSecond;
    let frac = ns % perSecond;
    if (frac < 0n) { frac += perSecond; seconds -= 1n; }
    const date = new Date(Number(seconds) * 1000);
    if (Number.isNaN(date.getTime())) return '';
    return date.toISOString().replace(/\.\d+Z$/, '.' + frac.toString().padStart(9, '0') + 'Z');
  }

  function el(tag, attrs, text) {
    const e = document.createElement(tag);
    for (const k in attrs || {}) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // ---- page parts -------------------------------------------------------------------------------

  function header(data) {
    const info = data.info;
    const h = el('header', { id: 'djnl-header' });
    h.appendChild(el('h1', {}, 'djnl view: ' + String(data.file || '')));
    const dl = el('dl', { class: 'djnl-fields' });
    const field = (name, label, value) => {
      const d = el('div', { class: 'djnl-field' });
      d.appendChild(el('dt', {}, label));
      d.appendChild(el('dd', { 'data-field': name }, value));
      dl.appendChild(d);
    };
    field('events', 'events', String(info.events));
    field('content', 'content', String(info.content || ''));
    field('start', 'start time', typeof info.startUtc === 'string' ? info.startUtc : 'not set');
    // The exact texts djnl dump and info print; a double cannot hold every duration in seconds.
    field('duration', 'duration', typeof info.durationText === 'string' ? info.durationText + ' s' : 'not set');
    field('rate', 'sample rate', typeof info.sampleRateText === 'string' ? info.sampleRateText + ' Hz'
                                                                        : String(info.sampleRate) + ' Hz');
    field('untimed', 'untimed', String(info.untimed || 0));
    h.appendChild(dl);
    const omitted = data.omitted || {};
    if (omitted.events > 0 || omitted.signals > 0 || omitted.values > 0) {
      h.appendChild(el('p', { class: 'djnl-omitted', 'data-field': 'omitted' },
                       'not drawn: ' + (omitted.events || 0) + ' events of devices beyond the lanes shown, ' +
                       (omitted.signalsUncounted ? 'more than ' : '') + (omitted.signals || 0) +
                       ' signal ids without a series (' + (omitted.values || 0) + ' values)'));
    }

    const devices = Array.isArray(info.devices) ? info.devices : [];
    const set = devices.filter(d => Array.isArray(d.values) && d.values.some(v => v !== -1));
    const table = el('table', { class: 'djnl-devices' });
    const head = el('tr');
    for (const c of ['entry', 'value 1', 'value 2', 'value 3']) head.appendChild(el('th', {}, c));
    table.appendChild(head);
    for (const d of set) {
      const row = el('tr');
      row.appendChild(el('td', {}, String(d.entry)));
      for (let i = 0; i < 3; ++i) row.appendChild(el('td', {}, String(d.values[i])));
      table.appendChild(row);
    }
    const details = el('details', { class: 'djnl-device-table' });
    if (set.length <= 8) details.open = true;
    details.appendChild(el('summary', {}, 'device table: ' + set.length + ' of ' + devices.length +
                                          ' entries set' + (set.length ? '' : ' (none)')));
    if (set.length) details.appendChild(table);
    h.appendChild(details);
    return h;
  }

  // A damaged log: what `djnl verify` names, and which events the page
  // holds: those before a damaged row, or all the file holds (a log cut
  // short, or damage in the file's head only: a lost copy of a file-wide
  // value or device table entry leaves every event readable).
  function banner(status, events) {
    const b = el('div', { id: 'djnl-banner', role: 'alert' });
    if (status.sound !== false) {
      b.hidden = true;
      return b;
    }
    const sound = Number(status.soundEvents);
    const shown = sound < Number(events) ? ' (shows the ' + String(sound) + ' events before the damage)'
                                         : ' (shows all ' + String(sound) + ' events the file holds)';
    b.textContent = String(status.message || 'the log is damaged') + shown;
    return b;
  }

  // ---- drawing ----------------------------------------------------------------------------------

  // The level for the visible range [a, b] on a plot of px css pixels: raw (-1) when every event
  // of the range is embedded, else the finest level with at most 2 buckets per pixel.
  function chooseLevel(a, b, px) {
    const levels = state.data.levels;
    if (state.rawComplete || levels.length === 0 || (a >= state.rawFrom && b <= state.rawTo)) return -1;
    for (let k = levels.length - 1; k >= 0; --k) {
      if ((b - a) / level(k).bucket <= 2 * Math.max(1, px)) return k;
    }
    return 0;
  }

  // The geometry of a chart's plot area in canvas pixels, and the x mapping of the visible range.
  function frame(u) {
    const b = u.bbox;
    const sx = b.width / (state.max - state.min);
    return { left: b.left, top: b.top, width: b.width, height: b.height, sx, ratio: uPlot.pxRatio || 1 };
  }

  function xPx(f, t) {
    return f.left + (t - state.min) * f.sx;
  }

  // Halves keep the differences finite for values near either end of the double range.
  function yOf(u, scaleKey, f) {
    const sc = u.scales[scaleKey];
    const lo = sc.min / 2, span = sc.max / 2 - sc.min / 2;
    return v => f.top + (1 - (v / 2 - lo) / span) * f.height;
  }

  function noPath() {
    return { stroke: new Path2D(), fill: null, clip: null, band: null, gaps: null, flags: 0 };
  }

  // A dot 5 css px wide from top to bottom (canvas px) around x: filled by vertical hairlines, as
  // the lines are (see g_dLineWidth), so that it costs the rasterizer as little as they do.
  function dotPath(p, x, top, bottom, ratio) {
    for (let k = -2; k <= 2; ++k) {
      p.moveTo(x + k * ratio, top);
      p.lineTo(x + k * ratio, bottom);
    }
  }

  // A polyline of the raw values of one series, broken at NaN and, unless stepped, at a pause (an
  // interval longer than the series' pauseS); stepped for booleans, whose state holds until it
  // changes. A value alone between two breaks is a dot. When the view holds more points than 4 per
  // pixel column, each column draws first, min, max and last only, and a pause breaks the line
  // between two columns (one within a column is narrower than a pixel).
  function rawSeriesPath(u, lane, s, stepped) {
    const out = noPath();
    const p = out.stroke;
    const series = raw().lanes[lane].series[s];
    const pauseS = stepped ? Infinity : series.pauseS;
    const paused = i => series.t[i] - series.t[i - 1] > pauseS;
    const f = frame(u);
    const y = yOf(u, 'y' + s, f);
    const i0 = Math.max(0, lowerBound(series.t, state.min) - 1);
    const i1 = Math.min(series.t.length, lowerBound(series.t, state.max) + 1);
    const dense = i1 - i0 > 4 * f.width;
    let pen = false, runLength = 0, lastX = 0, lastY = 0;
    const dot = (x, yy) => dotPath(p, x, yy - 2.5 * f.ratio, yy + 2.5 * f.ratio, f.ratio);
    const endRun = () => {
      if (runLength === 1) dot(lastX, lastY);
      pen = false;
      runLength = 0;
    };
    const to = (x, yy) => {
      if (!pen) { p.moveTo(x, yy); pen = true; }
      else {
        if (stepped) p.lineTo(x, lastY);
        p.lineTo(x, yy);
      }
      lastX = x; lastY = yy;
      ++runLength;
    };
    if (!dense) {
      for (let i = i0; i < i1; ++i) {
        const v = series.v[i];
        if (Number.isNaN(v)) { endRun(); continue; }
        if (i > i0 && paused(i)) endRun();
        to(xPx(f, series.t[i]), y(v));
      }
      endRun();
      return out;
    }
    let col = NaN, first = 0, last = 0, lo = 0, hi = 0;
    const flush = () => {
      if (Number.isNaN(col)) return;
      const x = col + 0.5;
      to(x, y(first));
      if (lo !== first) to(x, y(lo));
      if (hi !== lo) to(x, y(hi));
      if (last !== hi) to(x, y(last));
      col = NaN;
    };
    for (let i = i0; i < i1; ++i) {
      const v = series.v[i];
      if (Number.isNaN(v)) { flush(); endRun(); continue; }
      const c = Math.floor(xPx(f, series.t[i]));
      if (c !== col) {
        flush();
        if (i > i0 && paused(i)) endRun();
        col = c; first = lo = hi = last = v;
      } else {
        last = v;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    }
    flush();
    endRun();
    return out;
  }

  // One summary level's buckets of one series: per bucket first (left edge), min and max (middle),
  // last (right edge); a bucket that held NaN, or no finite value, breaks the line, and so, unless
  // stepped, does a pause: more empty buckets between two non-empty ones than the series'
  // pauseBuckets (never between adjacent buckets). A bucket alone between two breaks is a dot
  // (over its min to max).
  function summarySeriesPath(u, lane, s, stepped) {
    const out = noPath();
    const p = out.stroke;
    const lv = level(state.level);
    const v = lv.lanes[lane].series[s];
    if (!v) return out;
    const pause = stepped ? Infinity : v.pauseBuckets;
    const f = frame(u);
    const y = yOf(u, 'y' + s, f);
    const b = lv.bucket;
    const k0 = Math.floor((state.min - state.from) / b) - 1;
    const k1 = Math.ceil((state.max - state.from) / b) + 1;
    let pen = false, lastY = 0, runBuckets = 0, dotX = 0, dotTop = 0, dotBottom = 0;
    const r = 2.5 * f.ratio;
    const endRun = () => {
      if (runBuckets === 1) dotPath(p, dotX, dotTop - r, dotBottom + r, f.ratio);
      pen = false;
      runBuckets = 0;
    };
    for (let j = Math.max(0, lowerBound(v.idx, k0)); j < v.idx.length && v.idx[j] <= k1; ++j) {
      if (j > 0 && v.idx[j] - v.idx[j - 1] > 1 && v.idx[j] - v.idx[j - 1] > pause) endRun();
      if (v.count[j] === 0 || !Number.isFinite(v.min[j]) || !Number.isFinite(v.max[j])) {
        endRun();
        continue;
      }
      const xl = xPx(f, state.from + v.idx[j] * b);
      const xr = xPx(f, state.from + (v.idx[j] + 1) * b);
      const xc = (xl + xr) / 2;
      const pts = [[xl, v.first[j]], [xc, v.min[j]], [xc, v.max[j]], [xr, v.last[j]]];
      for (const [x, val] of pts) {
        if (!Number.isFinite(val)) continue;
        if (!pen) { p.moveTo(x, (lastY = y(val))); pen = true; continue; }
        if (stepped) p.lineTo(x, lastY);
        p.lineTo(x, (lastY = y(val)));
      }
      if (pen) {
        ++runBuckets;
        dotX = xc;
        dotTop = Math.min(y(v.min[j]), y(v.max[j]));
        dotBottom = Math.max(y(v.min[j]), y(v.max[j]));
      }
      if (v.gap[j]) endRun();
    }
    endRun();
    return out;
  }

  // Marks at the top strip (commands) or the bottom strip (invalid events), one per pixel column.
  function marksPath(u, lane, which) {
    const out = noPath();
    const p = out.stroke;
    const f = frame(u);
    const strip = g_dStripPx * f.ratio;
    const mark = x => {
      if (which === 'cmd') {
        p.moveTo(x, f.top + 1 * f.ratio);
        p.lineTo(x, f.top + strip);
      } else {
        const yc = f.top + f.height - strip / 2, r = strip * 0.3;
        p.moveTo(x - r, yc - r); p.lineTo(x + r, yc + r);
        p.moveTo(x - r, yc + r); p.lineTo(x + r, yc - r);
      }
    };
    let lastCol = NaN;
    const at = x => {
      const c = Math.round(x);
      if (c === lastCol) return;
      lastCol = c;
      mark(c + 0.5);
    };
    if (state.level < 0) {
      const times = which === 'cmd' ? raw().lanes[lane].cmd : raw().lanes[lane].inv;
      for (let i = lowerBound(times, state.min); i < times.length && times[i] <= state.max; ++i) at(xPx(f, times[i]));
      return out;
    }
    const lv = level(state.level);
    const m = lv.lanes[lane].marks;
    if (!m) return out;
    const counts = which === 'cmd' ? m.commands : m.invalid;
    const b = lv.bucket;
    const k0 = Math.floor((state.min - state.from) / b) - 1;
    for (let j = Math.max(0, lowerBound(m.idx, k0)); j < m.idx.length; ++j) {
      const t = state.from + (m.idx[j] + 0.5) * b;
      if (t > state.max + b) break;
      if (counts[j] > 0) at(xPx(f, t));
    }
    return out;
  }

  // ---- y scales -------------------------------------------------------------------------------

  // [min, max] of series s of lane l over its values in the current view: the raw events inside it
  // when raw is drawn, else the min and max of the drawn level's buckets that overlap it; NaN and
  // invalid values are no drawable values. null when it has none there. Binary searches find the
  // view's ends, one pass goes over what lies between.
  function visibleExtent(l, s) {
    let lo = Infinity, hi = -Infinity;
    if (state.level < 0) {
      const series = raw().lanes[l].series[s];
      const v = series.v;
      for (let i = lowerBound(series.t, state.min), end = upperBound(series.t, state.max); i < end; ++i) {
        if (v[i] < lo) lo = v[i];  // (NaN compares false)
        if (v[i] > hi) hi = v[i];
      }
    } else {
      const lv = level(state.level);
      const e = lv.lanes[l].series[s];
      if (!e) return null;
      const k0 = Math.floor((state.min - state.from) / lv.bucket);
      const k1 = Math.floor((state.max - state.from) / lv.bucket);
      for (let j = lowerBound(e.idx, k0); j < e.idx.length && e.idx[j] <= k1; ++j) {
        // min and max are 0 in a bucket without a finite value.
        if (e.count[j] === 0 || !Number.isFinite(e.min[j]) || !Number.isFinite(e.max[j])) continue;
        if (e.min[j] < lo) lo = e.min[j];
        if (e.max[j] > hi) hi = e.max[j];
      }
    }
    return lo <= hi ? [lo, hi] : null;
  }

  // Every numeric series' y range for the current view and mode, once per change of either (each
  // lane's setScale hook calls update); a series without a value in view keeps the range it had.
  // Over the whole window the values in view are all of the log's: its range, which the legend
  // names (exact, where the summary's are floats). The charts then take the new ranges; inCommit,
  // the chart whose own setScale hook runs, only once that commit is done (uPlot forgets a scale
  // asked for inside it).
  // Only lanes that are drawn (on screen, neither collapsed nor left out) fit now; the others when
  // they are drawn again (see showLane).
  function fitY(inCommit) {
    state.charts.forEach((u, l) => { if (isLive(l)) fitLane(l, u === inCommit); });
  }

  function fitLane(l, inCommit) {
    const key = (state.yFit ? 'fit ' : 'whole ') + state.level + ' ' + state.min + ' ' + state.max;
    if (key === state.yKeys[l]) return;
    state.yKeys[l] = key;
    const whole = !state.yFit || (state.min <= state.lo && state.max >= state.hi);
    state.data.lanes[l].series.forEach((s, i) => {
      if (s.kind === 'bool') return;
      if (whole) {
        state.yRanges[l][i] = yRange(s);
        return;
      }
      const e = visibleExtent(l, i);
      if (e) state.yRanges[l][i] = padded(e[0], e[1]);
    });
    const u = state.charts[l];
    if (inCommit) queueMicrotask(() => applyY(u, l));
    else applyY(u, l);
  }

  // Chart u of lane l re-ranges the y scales whose range differs from state.yRanges. Limits of null
  // make uPlot call the scale's range function, as its own legend toggle does (explicit limits
  // closer than 1e-16 it would drop).
  function applyY(u, l) {
    state.data.lanes[l].series.forEach((s, i) => {
      const sc = u.scales['y' + i], r = state.yRanges[l][i];
      if (sc.min !== r[0] || sc.max !== r[1]) u.setScale('y' + i, { min: null, max: null });
    });
  }

  function toggleY() {
    state.yFit = !state.yFit;
    fitY(null);
    showYMode();
  }

  function showYMode() {
    const mode = document.getElementById('djnl-yscale');
    if (mode) mode.textContent = 'y scales: ' + (state.yFit ? 'fit to view' : 'whole log');
  }

  // ---- charts -----------------------------------------------------------------------------------

  // The whole log's y range of series s (the legend names its min and max).
  function yRange(s) {
    if (s.kind === 'bool') return [-0.25, 1.25];
    return padded(finite(s.min) ? s.min : 0, finite(s.max) ? s.max : 1);
  }

  // The y range that shows values lo to hi: a flat series gets a small range around its value.
  function padded(lo, hi) {
    if (hi < lo) [lo, hi] = [hi, lo];
    if (hi - lo <= Math.abs(hi) * 1e-12) {
      const d = Math.abs(hi) > 0 ? Math.abs(hi) * 0.1 : 1;
      lo -= d; hi += d;
    }
    // Room above and below the line for the mark strips; halves and the clamp keep the range finite
    // for values near either end of the double range.
    const pad = (hi / 2 - lo / 2) * 0.4;
    return [Math.max(-Number.MAX_VALUE, lo - pad), Math.min(Number.MAX_VALUE, hi + pad)];
  }

  function seriesColour(laneIndex, i) {
    return g_aColours[(laneIndex + i) % g_aColours.length];
  }

  // In a lane of more than two series, the series the tooltip names takes the left y axis (its
  // scale and colour) and the others fade (uPlot's focus), so that its line and its values read
  // apart from the rest; the fading ends when the mouse leaves the lane (unfocus).
  function focusAxis(u, l, s) {
    if (state.data.lanes[l].series.length <= 2) return;
    if (state.focus[l] !== s) {
      state.focus[l] = s;
      u.axes[1].scale = 'y' + s;
      u.redraw(false, true);
    }
    if (state.faded[l] !== s) {
      state.faded[l] = s;
      u.setSeries(3 + s, { focus: true });
    }
  }

  function unfocus(u, l) {
    if (state.faded[l] === undefined || state.faded[l] === null) return;
    state.faded[l] = null;
    u.setSeries(null, { focus: true });
  }

  function chartOptions(laneIndex, lane, width) {
    const scales = { x: { time: false, auto: true, range: (u, a, b) => [a, b] }, m: { auto: false, range: [0, 1] } };
    const series = [{ label: 't [s]' }];
    const axes = [{ scale: 'x', size: hasStart() ? 48 : 34, space: xLabelSpace,
                    values: (u, splits, ax, space, incr) => xTicks(splits, incr) }];
    series.push({
      label: 'commands', scale: 'm', stroke: g_strCommandColour, width: 2, points: { show: false },
      paths: u => marksPath(u, laneIndex, 'cmd'),
    });
    series.push({
      label: 'invalid ×', scale: 'm', stroke: g_strInvalidColour, width: 1.5, points: { show: false },
      paths: u => marksPath(u, laneIndex, 'inv'),
    });
    lane.series.forEach((s, i) => {
      const key = 'y' + i;
      // Booleans keep their range; a numeric scale takes state.yRanges whenever it is asked to
      // re-range (see applyY), never on its own.
      scales[key] = s.kind === 'bool' ? { auto: false, range: yRange(s) }
                                      : { auto: false, range: () => state.yRanges[laneIndex][i] };
      const stepped = s.kind === 'bool';
      const colour = seriesColour(laneIndex, i);
      series.push({
        label: 'signal ' + s.signal + ' (' + s.kind + ') ' + fmtNum(s.min) + ' … ' + fmtNum(s.max) +
               (s.nan ? ', ' + s.nan + ' NaN' : '') + (s.invalid ? ', ' + s.invalid + ' invalid' : ''),
        scale: key, stroke: colour, width: g_dLineWidth, points: { show: false },
        paths: u => (state.level < 0 ? rawSeriesPath(u, laneIndex, i, stepped) : summarySeriesPath(u, laneIndex, i, stepped)),
      });
      if (i < 2) {
        // The left axis shows the focused series (the one the tooltip last named), so that every
        // series of a lane with more than two has its own y axis on hover.
        axes.push({ scale: key, side: i === 0 ? 3 : 1, size: yAxisSize, grid: { show: i === 0 },
                    stroke: i === 0 ? () => seriesColour(laneIndex, state.focus[laneIndex] || 0) : colour,
                    values: (u, splits, ax, space, incr) => splits.map(v => fmtTick(v, incr)) });
      }
    });
    // Every lane keeps both y axis gutters, so that the plots of all lanes line up on x.
    for (let side = lane.series.length; side < 2; ++side) {
      axes.push({ scale: 'm', side: side === 0 ? 3 : 1, size: g_dAxisPx, grid: { show: false }, ticks: { show: false },
                  values: () => [] });
    }
    return {
      width, height: g_dLaneHeight,
      scales, series, axes,
      legend: { show: true, live: false },
      cursor: {
        sync: { key: 'djnl-x', setSeries: false },
        drag: { x: true, y: false, setScale: true },
        points: { show: false },
        y: false,
        focus: { prox: -1 },
      },
      hooks: {
        setScale: [(u, key) => key === 'x' && onScale(u)],
        setSeries: [(u, i, opts) => onSeriesShown(laneIndex, i, opts)],
        setCursor: [u => onCursor(u, laneIndex)],
        draw: [u => onDraw(u)],
      },
    };
  }

  // The plot area's css width, from uPlot's own sizes (reading the element's width on each draw
  // would force a layout).
  function plotCss() {
    const u = state.charts[0];
    return u && u.bbox.width > 0 ? u.bbox.width / (uPlot.pxRatio || 1) : plotWidth();
  }

  function plotWidth() {
    const app = document.getElementById('djnl-app');
    return Math.max(320, Math.floor((app ? app.clientWidth : window.innerWidth) - 2));
  }

  // The view [a, b], kept inside the window, at least g_dMinWidthS wide (and wider than the float
  // resolution there), then applied to every lane.
  function clampView(a, b) {
    if (!Number.isFinite(a) || !Number.isFinite(b)) return [state.lo, state.hi];
    if (b < a) [a, b] = [b, a];
    const winWidth = state.hi - state.lo;
    const minWidth = Math.max(g_dMinWidthS, Math.abs(a + b) * 4e-15);
    if (b - a < minWidth) {
      const c = (a + b) / 2;
      a = c - minWidth / 2; b = c + minWidth / 2;
    }
    if (b - a >= winWidth) return [state.lo, state.hi];
    if (a < state.lo) { b += state.lo - a; a = state.lo; }
    if (b > state.hi) { a -= b - state.hi; b = state.hi; }
    return [a, b];
  }

  // uPlot applies a scale on its next commit (a microtask later): the state takes the view at once,
  // so that xRange() and mode() tell it right after.
  function setView(a, b) {
    [a, b] = clampView(a, b);
    state.min = a; state.max = b;
    update();
    state.charts.forEach((u, l) => {
      if (isLive(l) && (u.scales.x.min !== a || u.scales.x.max !== b)) u.setScale('x', { min: a, max: b });
    });
    rangeChanged();
  }

  // The x scale of one chart changed (wheel, drag, double-click, key, setXRange): clamp it, pick
  // the level for the new range, and move every other lane along.
  function onScale(u) {
    if (state.syncing) return;
    const [a, b] = clampView(u.scales.x.min, u.scales.x.max);
    state.syncing = true;
    try {
      const moved = a !== state.min || b !== state.max;
      state.min = a; state.max = b;
      update(u);
      state.charts.forEach((c, l) => {
        if ((c === u || isLive(l)) && (c.scales.x.min !== a || c.scales.x.max !== b)) c.setScale('x', { min: a, max: b });
      });
      if (moved) rangeChanged();
    } finally {
      state.syncing = false;
    }
  }

  // A lane is drawn when on screen (or near it), neither collapsed nor left out in the picker.
  function isLive(l) {
    const device = state.data.lanes[l].device;
    return state.onScreen.has(l) && !state.collapsed.has(device) && !state.hiddenLanes.has(device);
  }

  // Lane l is drawn again: it takes the current view and its y ranges (nothing when it has them),
  // and the data when it was replaced since it last drew (state.stale).
  function showLane(l) {
    const u = state.charts[l];
    if (!u || !isLive(l)) return;
    if (state.stale.delete(l)) {
      fitLane(l, false);
      if (u.scales.x.min !== state.min || u.scales.x.max !== state.max) {
        state.syncing = true;
        try { u.setScale('x', { min: state.min, max: state.max }); } finally { state.syncing = false; }
      } else {
        u.redraw(true, true);
      }
      return;
    }
    if (u.scales.x.min === state.min && u.scales.x.max === state.max) {
      fitLane(l, false);
      return;
    }
    state.syncing = true;
    try {
      fitLane(l, false);
      u.setScale('x', { min: state.min, max: state.max });
    } finally {
      state.syncing = false;
    }
  }

  // The level and the y ranges for the current view, and the notice saying what is drawn. inCommit:
  // the chart whose setScale hook calls.
  function update(inCommit) {
    const px = plotCss();
    state.level = chooseLevel(state.min, state.max, px);
    if (state.built) fitY(inCommit);
    const notice = document.getElementById('djnl-notice');
    if (notice) {
      if (state.level < 0) {
        notice.hidden = true;
        notice.textContent = '';
      } else {
        notice.hidden = false;
        notice.textContent = (Number(state.data.raw.n) > 0 && state.rawTo >= state.rawFrom
          ? 'every event is embedded between ' + fmtNum(state.rawFrom) + ' s and ' + fmtNum(state.rawTo) + ' s'
          : 'no time span has every event embedded') +
          '; here: summary, buckets of ' + fmtNum(level(state.level).bucket) + ' s';
      }
      const empty = state.built && state.data.lanes.length > 0 && !anyEventIn(state.min, state.max);
      if (empty) {
        notice.hidden = false;
        notice.textContent = emptyText(Math.max(state.min, state.from), Math.min(state.max, state.to)) +
                             (state.level < 0 ? '' : '. ' + notice.textContent);
      }
      notice.dataset.empty = empty ? '1' : '0';
    }
    const range = document.getElementById('djnl-range');
    if (range) {
      // The margins around the window hold no event: the range names the part of the window shown.
      range.textContent = 'showing ' + fmtNum(Math.max(state.min, state.from)) + ' s … ' +
                          fmtNum(Math.min(state.max, state.to)) + ' s of ' +
                          fmtNum(state.from) + ' s … ' + fmtNum(state.to) + ' s' +
                          (state.level < 0 ? ': every event' : ': summary');
    }
    drawOverview();
  }

  // Whether any lane has an event in [a, b]: in the raw events when they are drawn, else in the
  // drawn level's marks.
  function anyEventIn(a, b) {
    if (state.level < 0) {
      return raw().lanes.some(r => upperBound(r.evT, b) > lowerBound(r.evT, a));
    }
    const lv = level(state.level);
    const k0 = Math.floor((a - state.from) / lv.bucket), k1 = Math.floor((b - state.from) / lv.bucket);
    return lv.lanes.some(x => x.marks && upperBound(x.marks.idx, k1) > lowerBound(x.marks.idx, k0));
  }

  // Why [a, b] shows nothing: the span the log's events cover, and what the page leaves out.
  function emptyText(a, b) {
    const info = state.data.info;
    let text = 'no events between ' + fmtNum(a) + ' s and ' + fmtNum(b) + ' s';
    if (Number(info.events) === 0) return text + '; the log holds no events';
    text += finite(info.durationS) ? '; the log spans 0 to ' + fmtNum(info.durationS) + ' s' : '';
    const w = state.data.window || {};
    if (Array.isArray(w.devices) && w.devices.length) text += '; devices ' + w.devices.join(', ') + ' only';
    if (Array.isArray(w.signals) && w.signals.length) text += '; signals ' + w.signals.join(', ') + ' only';
    if (Number(info.untimed) > 0) text += '; ' + info.untimed + ' events have no time';
    return text;
  }

  // Ready once every lane has drawn (uPlot may draw inside its constructor or on a later task).
  function onDraw(u) {
    if (view.ready) return;
    if (u) state.drawn.add(u);
    if (state.built && state.drawn.size >= state.charts.length) finishFirstDraw();
  }

  function finishFirstDraw() {
    if (view.ready) return;
    view.firstDrawMs = performance.now();
    view.ready = true;
    document.body.dataset.ready = '1';
    // The raw events next, while the page is idle, so that the first zoom into them does not wait.
    // The levels too, one a task, so that no wheel step waits for a level's first use.
    const next = k => {
      if (k < state.data.levels.length) { level(k); setTimeout(() => next(k + 1), 0); }
      else view.idle = true;
    };
    setTimeout(() => { raw(); next(0); }, 0);
  }

  // ---- tooltip ----------------------------------------------------------------------------------

  function tooltip() {
    return document.getElementById('djnl-tooltip');
  }

  function hideTooltip() {
    const tip = tooltip();
    tip.hidden = true;
    delete tip.dataset.index;
    delete tip.dataset.bucket;
  }

  function rows(tip, pairs) {
    tip.textContent = '';
    const table = el('table');
    for (const [k, v] of pairs) {
      if (v === '' || v === undefined) continue;
      const tr = el('tr');
      tr.appendChild(el('th', {}, k));
      tr.appendChild(el('td', {}, v));
      table.appendChild(tr);
    }
    tip.appendChild(table);
  }

  function valueText(f, value) {
    const vk = (f >> 4) & 7;
    if (vk === 7 || ((f & 3) !== 1 && (f & 3) !== 3)) return '–';
    if (Number.isNaN(value)) return 'NaN';
    if (vk === 0) return value ? 'true' : 'false';
    if (vk === 3) return fmtNum(value) + ' s';
    return fmtNum(value);
  }

  // Css px height in the plot of value j of raw series s (series i of its lane); Infinity for a NaN.
  function heldY(u, s, i, j) {
    return Number.isNaN(s.v[j]) ? Infinity : u.valToPos(s.v[j], 'y' + i);
  }

  // The event of a drawn series (or mark strip) of lane laneIndex nearest to time t and height top
  // (css px in the plot), among those in view: the nearest in time, and of those within two pixels
  // of it the nearest in height, so that the tooltip names what the line under the cursor draws.
  // A NaN draws nothing: it is named only when no drawn value is as near. With no event in view, a
  // step line's held value: its last event before t. null when there is nothing of the kind.
  // {event: raw index, series: index in the lane or -1 for a mark}.
  function nearestDrawn(u, laneIndex, t, top) {
    const r = raw().lanes[laneIndex];
    const pxPerS = plotCss() / (state.max - state.min);
    const height = u.bbox.height / (uPlot.pxRatio || 1);
    const y0 = top >= 0 ? top : 0;
    const lists = [];
    if (u.series[1].show) lists.push({ t: r.cmd, ev: r.cmdEv, y: () => g_dStripPx / 2, series: -1 });
    if (u.series[2].show) lists.push({ t: r.inv, ev: r.invEv, y: () => height - g_dStripPx / 2, series: -1 });
    r.series.forEach((s, i) => {
      if (!u.series[3 + i].show) return;
      lists.push({ t: s.t, ev: s.ev, series: i, y: j => heldY(u, s, i, j) });
    });
    const found = [];
    for (const list of lists) {
      const i0 = lowerBound(list.t, state.min), i1 = upperBound(list.t, state.max);
      if (i0 >= i1) continue;
      const j = Math.min(i1 - 1, Math.max(i0, lowerBound(list.t, t)));
      for (const k of [j - 1, j]) {
        if (k < i0) continue;
        found.push({ dx: Math.abs(list.t[k] - t) * pxPerS, dy: Math.abs(list.y(k) - y0),
                     event: list.ev[k], series: list.series });
      }
    }
    // No event in view: a step line in view still draws the value of its last event before it.
    if (found.length === 0) {
      r.series.forEach((s, i) => {
        if (!u.series[3 + i].show || state.data.lanes[laneIndex].series[i].kind !== 'bool') return;
        const j = upperBound(s.t, t) - 1;
        if (j >= 0) found.push({ dx: Infinity, dy: Math.abs(heldY(u, s, i, j) - y0), event: s.ev[j], series: i });
      });
    }
    if (found.length === 0) return null;
    const dx = Math.min(...found.map(x => x.dx));
    return found.filter(x => x.dx <= dx + 2).reduce((a, x) => (x.dy < a.dy ? x : a));
  }

  function onCursor(u, laneIndex) {
    if (state.hovered !== laneIndex) return;
    const left = u.cursor.left;
    if (!(left >= 0)) { hideTooltip(); return; }
    const t = u.posToVal(left, 'x');
    const tip = tooltip();
    const lane = state.data.lanes[laneIndex];
    const device = lane.device === g_nNoDevice ? 'none' : String(lane.device);
    if (state.level < 0) {
      const all = raw();
      const near = nearestDrawn(u, laneIndex, t, u.cursor.top);
      if (!near) { hideTooltip(); state.point = null; return; }
      const i = near.event;
      const c = all.cols;
      if (near.series >= 0) focusAxis(u, laneIndex, near.series);
      state.point = { t: c.t[i], v: near.series >= 0 ? c.value[i] : NaN, index: all.first + c.index[i], lane: laneIndex };
      const f = c.flags[i];
      const kind = f & 3;
      const index = all.first + c.index[i];
      rows(tip, [
        ['event', String(index)],
        ['time', fmtSeconds(c.t[i])],
        ['UTC', utcOf(c.t[i])],
        ['device', device],
        ['kind', g_aKindNames[kind]],
        [kind === 0 ? 'command id' : 'signal id', String(c.id[i])],
        ['value', valueText(f, c.value[i])],
        ['value kind', g_aValueKindNames[(f >> 4) & 7]],
        ['event valid', f & 4 ? 'no' : 'yes'],
        ['value valid', f & 8 ? 'yes' : 'no'],
      ]);
      tip.dataset.index = String(index);
      delete tip.dataset.bucket;
    } else {
      const lv = level(state.level);
      const b = lv.bucket;
      const m = lv.lanes[laneIndex].marks;
      let k = Math.floor((t - state.from) / b);
      if (m && m.idx.length) {
        // The nearest bucket that holds events, when it lies within a few pixels.
        const j = lowerBound(m.idx, k);
        const near = [j - 1, j].filter(x => x >= 0 && x < m.idx.length)
          .map(x => m.idx[x]).sort((p, q) => Math.abs(p - k) - Math.abs(q - k))[0];
        const pxPerBucket = b / (state.max - state.min) * u.over.clientWidth;
        if (Math.abs(near - k) * pxPerBucket <= g_dHoverPx) k = near;
      }
      const pairs = [
        ['bucket', fmtSeconds(state.from + k * b) + ' … ' + fmtSeconds(state.from + (k + 1) * b)],
        ['UTC', utcOf(state.from + k * b)],
        ['device', device],
      ];
      const at = m ? lowerBound(m.idx, k) : 0;
      if (m && at < m.idx.length && m.idx[at] === k) {
        pairs.push(['events', counted(m.commands[at], 'command') + ', ' + counted(m.signals[at], 'signal')]);
        pairs.push(['invalid', String(m.invalid[at])]);
      } else {
        pairs.push(['events', 'none']);
      }
      state.point = { t: state.from + (k + 0.5) * b, v: NaN, index: -1, lane: laneIndex };
      lane.series.forEach((s, si) => {
        const v = lv.lanes[laneIndex].series[si];
        if (!v || !u.series[3 + si].show) return;
        const j = lowerBound(v.idx, k);
        if (j < v.idx.length && v.idx[j] === k) {
          // min and max are 0 in a bucket without a finite value: they are not shown then.
          pairs.push(['signal ' + s.signal, v.count[j] === 0 ? 'no finite value'
            : v.count[j] + ' values, ' + fmtNum(v.min[j]) + ' … ' + fmtNum(v.max[j]) + (v.gap[j] ? ', NaN' : '')]);
        }
      });
      rows(tip, pairs);
      tip.dataset.bucket = String(k);
      delete tip.dataset.index;
    }
    tip.hidden = false;
    const box = u.over.getBoundingClientRect();
    const x = box.left + left + 14, y = box.top + (u.cursor.top >= 0 ? u.cursor.top : 0) + 14;
    const w = tip.offsetWidth, h = tip.offsetHeight;
    tip.style.left = Math.max(0, Math.min(x, window.innerWidth - w - 4)) + 'px';
    tip.style.top = Math.max(0, y + h > window.innerHeight ? y - h - 28 : y) + 'px';
  }
