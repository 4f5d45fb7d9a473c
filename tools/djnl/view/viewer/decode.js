/* djnl view: the page's own viewer. It reads the embedded data (format "djnl-view", version 1; see
   docs/view.md), decodes every base64 column once, and draws one uPlot chart per device lane, all on
   one x scale in seconds since the log's start. uPlot does the scales, axes, cursor, selection and
   legend; the series' path builders here draw from the decoded columns directly, either every
   embedded event (raw) or a summary level's buckets, whichever the visible range calls for. */

  /* The page's constants and state, and the decoding of the embedded data: its base64 columns
     into typed arrays, the raw events split per lane, each summary level on first use. The build
     joins decode.js, draw.js and interact.js, in this order, into one strict function scope. */

  const g_dLaneHeight = 150;        // css px of one lane's chart (axes included)
  const g_dAxisPx = 56;             // css px of each y axis gutter, the same in every lane unless a label needs more
  const g_nNoDevice = -1;           // the device id of an event without device; any other id is a device
  const g_dStripPx = 12;            // css px of the command strip (top) and the invalid strip (bottom)
  const g_dHoverPx = 8;             // css px within which the tooltip takes the nearest bucket with events
  const g_dWheelIn = 0.8;           // view width factor of one wheel step towards the cursor
  const g_dMargin = 0.01;           // of the window's width, shown before and after it
  const g_dMinWidthS = 1e-9;        // narrowest view: one nanosecond, the log's time unit
  const g_nLevel0Buckets = 1024;    // buckets of summary level 0; level k has 4^k times as many
  // css px of a series' line. One device pixel wide is what the canvas draws as a hairline: a
  // line of thousands of segments that is any wider costs the rasterizer some hundred times more
  // (5-70 ms a lane instead of under 1 ms, at 1200 px), which no wheel step can afford.
  const g_dLineWidth = 1 / (window.devicePixelRatio || 1);
  const g_dPauseFactor = 20;        // a value line breaks across an interval this many times its usual one
  const g_aColours = ['#1b7837', '#b35806', '#542788', '#2166ac', '#8c510a', '#c51b7d', '#01665e', '#7f3b08'];
  const g_strCommandColour = '#1f3f8f';
  const g_strInvalidColour = '#d7191c';
  const g_aKindNames = ['command', 'signal', 'neither', 'both'];
  const g_aValueKindNames = ['bool', 'int', 'double', 'duration', 'other', 'other', 'other', 'none'];

  const view = {
    ready: false,
    idle: false,              // the first draw is done and what it did not need is decoded too
    lanes: 0,
    firstDrawMs: NaN,
    xRange: () => [state.min, state.max],
    setXRange: (a, b) => setView(Number(a), Number(b)),
    mode: () => (state.level < 0 ? 'raw' : 'summary'),
    laneXRanges: () => state.charts.map(u => [u.scales.x.min, u.scales.x.max]),
    // Per lane, per series, its y scale [min, max] as the chart has it.
    laneYRanges: () => state.charts.map((u, l) => state.data.lanes[l].series.map((s, i) => {
      const sc = u.scales['y' + i];
      return [sc.min, sc.max];
    })),
    // Per lane, its y axes as drawn: gutter size, label font, tick length and gap (css px), labels.
    laneYAxes: () => state.charts.map(u => u.axes.filter(a => String(a.scale).startsWith('y')).map(a => ({
      size: a._size, font: a.font[0], tick: a.ticks.size, gap: a.gap, labels: (a._values || []).map(String),
      scale: a.scale,
    }))),
    // Per lane, its x axis labels as drawn.
    laneXLabels: () => state.charts.map(u => (u.axes[0]._values || []).map(String)),
  };
  window.djnlView = view;

  const state = {
    data: null,
    from: 0, to: 1,           // the window (seconds)
    lo: 0, hi: 1,             // the whole view: the window and its margins (seconds)
    min: 0, max: 1,           // the visible range (seconds)
    level: -1,                // -1: raw; else index into data.levels
    yFit: true,               // y scales fit the values in view (else: the whole log's ranges)
    yRanges: [],              // per lane, per series, its y scale [min, max]
    yKeys: [],                // per lane, the view and mode its yRanges were fitted to
    point: null,              // what the tooltip names: {t, v (NaN: no value), index (-1: a bucket), lane}
    charts: [],               // uPlot per lane
    syncing: false,
    hovered: -1,              // lane under the mouse
    raw: null,                // decoded raw columns, split per lane (see decodeRaw), once needed
    levels: [],               // decoded levels, filled on first use
    rawFrom: 0, rawTo: 0, rawComplete: true,
    drawn: new Set(),         // charts that have drawn once
    built: false,             // every lane's chart exists
    onScreen: new Set(),      // lanes whose box is on screen (or near it): only these redraw
    stale: new Set(),         // lanes that have not drawn the data since it was replaced
    collapsed: new Set(),     // device ids of lanes shown as their heading only
    hiddenLanes: new Set(),   // device ids of lanes left out in the picker
    hiddenSeries: new Set(),  // "device/signal" of series switched off (picker or legend)
    mark: null,               // the first point of a measure, as state.point
    focus: [],                // per lane, the series its left y axis shows
    faded: [],                // per lane, the series the others fade for (null: none)
    rangeListeners: [],       // onRangeChange callbacks
    rangeTimer: 0,            // the pending debounced call of them
    laneBoxes: [],            // per lane, its section element
    observer: null,           // the IntersectionObserver that keeps onScreen
    overviewBars: null,       // the overview's bars, drawn once per data (a canvas)
  };

  function seriesKey(device, signal) {
    return device + '/' + signal;
  }

  // ---- decoding ---------------------------------------------------------------------------------

  function bytesOf(str) {
    if (typeof str !== 'string' || str.length === 0) return new Uint8Array(0);
    const bin = atob(str);
    const n = bin.length;
    const out = new Uint8Array(n);
    for (let i = 0; i < n; ++i) out[i] = bin.charCodeAt(i);
    return out;
  }

  const g_bLittleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

  // A typed array of at most n elements of the little-endian base64 column str. The bytes land in a
  // fresh buffer (offset 0), so every element type is aligned.
  function column(str, Type, n) {
    const bytes = bytesOf(str);
    const size = Type.BYTES_PER_ELEMENT;
    const count = Math.max(0, Math.min(Number(n) || 0, Math.floor(bytes.length / size)));
    if (!g_bLittleEndian && size > 1) {
      for (let i = 0; i < count * size; i += size) bytes.subarray(i, i + size).reverse();
    }
    return new Type(bytes.buffer, 0, count);
  }

  function finite(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  function isAscending(a) {
    for (let i = 1; i < a.length; ++i) if (a[i] < a[i - 1]) return false;
    return true;
  }

  // Positions 0..n-1 ordered by key (stable), for the rare columns that are not in order already.
  function order(key) {
    const perm = new Uint32Array(key.length);
    for (let i = 0; i < perm.length; ++i) perm[i] = i;
    if (!isAscending(key)) perm.sort((a, b) => key[a] - key[b] || a - b);
    return perm;
  }

  function permuted(a, perm) {
    const out = new a.constructor(perm.length);
    for (let i = 0; i < perm.length; ++i) out[i] = a[perm[i]];
    return out;
  }

  // First position whose a[i] >= v (a ascending).
  function lowerBound(a, v) {
    let lo = 0, hi = a.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (a[mid] < v) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  // The interval across which a series' line breaks (a pause in its values): g_dPauseFactor times
  // the median of the positive differences of its ascending positions at (times in seconds, or bucket
  // indices), the lower middle one of an even count. Equal positions (values of one instant) say
  // nothing of the pace and are left out. Infinity when there is no positive difference at all.
  function pauseOf(at) {
    const d = new Float64Array(Math.max(0, at.length - 1));
    let n = 0;
    for (let i = 1; i < at.length; ++i) if (at[i] > at[i - 1]) d[n++] = at[i] - at[i - 1];
    if (n === 0) return Infinity;
    const sorted = d.subarray(0, n).sort();
    return g_dPauseFactor * sorted[(n - 1) >> 1];
  }

  // First position whose a[i] > v (a ascending).
  function upperBound(a, v) {
    let lo = 0, hi = a.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (a[mid] <= v) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  // A signal (not a command too) whose value is marked valid and of a known kind.
  function isDrawable(f) {
    return (f & 3) === 1 && (f & 8) !== 0 && ((f >> 4) & 7) <= 3;
  }

  // Not IsValid(), or a signal without a value to draw: marked with a red cross.
  function isInvalid(f) {
    return (f & 4) !== 0 || ((f & 3) === 1 && !isDrawable(f));
  }

  // The raw events split per lane: each lane's events, commands, invalid marks and series, in time order.
  function decodeRaw(data) {
    const raw = data.raw || {};
    const nLanes = data.lanes.length;
    let n = Math.max(0, Math.floor(Number(raw.n) || 0));
    const cols = {
      index: column(raw.index, Uint32Array, n),
      t: column(raw.t, Float64Array, n),
      lane: column(raw.lane, Uint16Array, n),
      flags: column(raw.flags, Uint8Array, n),
      id: column(raw.id, Int32Array, n),
      value: column(raw.value, Float64Array, n),
    };
    for (const k in cols) n = Math.min(n, cols[k].length);

    const lanes = data.lanes.map(lane => {
      const seriesOf = new Map();
      lane.series.forEach((s, i) => seriesOf.set(s.signal, i));
      return { events: 0, commands: 0, invalid: 0, seriesOf, seriesCount: new Uint32Array(lane.series.length) };
    });
    const drawable = new Int32Array(n).fill(-1);  // series index within its lane, -1 when none
    for (let i = 0; i < n; ++i) {
      const l = cols.lane[i];
      const t = cols.t[i];
      if (l >= nLanes || !Number.isFinite(t)) continue;
      const f = cols.flags[i];
      const lane = lanes[l];
      ++lane.events;
      const kind = f & 3;
      if (kind === 0) ++lane.commands;  // a command only, as the lane's count and the summary's marks
      if (isInvalid(f)) ++lane.invalid;
      if (isDrawable(f)) {
        const s = lane.seriesOf.get(cols.id[i]);
        if (s !== undefined) {
          drawable[i] = s;
          ++lane.seriesCount[s];
        }
      }
    }
    for (const lane of lanes) {
      lane.ev = new Uint32Array(lane.events);
      lane.cmd = new Uint32Array(lane.commands);
      lane.inv = new Uint32Array(lane.invalid);
      lane.series = Array.from(lane.seriesCount, c => ({ t: new Float64Array(c), v: new Float64Array(c),
                                                         ev: new Uint32Array(c), n: 0 }));
      lane.events = lane.commands = lane.invalid = 0;
    }
    for (let i = 0; i < n; ++i) {
      const l = cols.lane[i];
      const t = cols.t[i];
      if (l >= nLanes || !Number.isFinite(t)) continue;
      const f = cols.flags[i];
      const lane = lanes[l];
      lane.ev[lane.events++] = i;
      const kind = f & 3;
      if (kind === 0) lane.cmd[lane.commands++] = i;
      if (isInvalid(f)) lane.inv[lane.invalid++] = i;
      const s = drawable[i];
      if (s >= 0) {
        const series = lane.series[s];
        series.ev[series.n] = i;
        series.t[series.n] = t;
        series.v[series.n] = Number.isFinite(cols.value[i]) ? cols.value[i] : NaN;
        ++series.n;
      }
    }
    // Times may go backwards in log order; every lookup below wants them ascending.
    for (const lane of lanes) {
      const evT = Float64Array.from(lane.ev, i => cols.t[i]);
      const perm = order(evT);
      lane.ev = permuted(lane.ev, perm);
      lane.evT = permuted(evT, perm);
      // Commands and invalid events: their times ascending (cmd, inv) and their events (cmdEv, invEv).
      for (const which of ['cmd', 'inv']) {
        const ev = lane[which];
        const times = Float64Array.from(ev, i => cols.t[i]);
        const p = order(times);
        lane[which + 'Ev'] = permuted(ev, p);
        lane[which] = permuted(times, p);
      }
      for (const s of lane.series) {
        const p = order(s.t);
        s.t = permuted(s.t, p);
        s.v = permuted(s.v, p);
        s.ev = permuted(s.ev, p);
        s.pauseS = pauseOf(s.t);
      }
    }
    return { n, cols, first: Number(raw.first) || 0, lanes };
  }

  // The raw events, decoded on first use (a summary of a large log may be all the first draw needs).
  function raw() {
    if (!state.raw) state.raw = decodeRaw(state.data);
    return state.raw;
  }

  // One summary level, decoded on first use: per lane its marks, per lane and series its values.
  function level(k) {
    if (state.levels[k]) return state.levels[k];
    const src = state.data.levels[k];
    const nLanes = state.data.lanes.length;
    const lanes = state.data.lanes.map(() => ({ marks: null, series: [] }));
    const sorted = (entry, names) => {
      const perm = order(entry.idx);
      for (const name of names) entry[name] = permuted(entry[name], perm);
      entry.idx = permuted(entry.idx, perm);
      return entry;
    };
    const fit = entry => {
      let n = entry.idx.length;
      for (const k2 in entry) n = Math.min(n, entry[k2].length);
      for (const k2 in entry) entry[k2] = entry[k2].subarray(0, n);
      return entry;
    };
    for (const m of src.marks || []) {
      if (!(m.lane >= 0 && m.lane < nLanes)) continue;
      lanes[m.lane].marks = sorted(fit({
        idx: column(m.idx, Uint32Array, m.n),
        commands: column(m.commands, Uint32Array, m.n),
        signals: column(m.signals, Uint32Array, m.n),
        invalid: column(m.invalid, Uint32Array, m.n),
      }), ['commands', 'signals', 'invalid']);
    }
    for (const v of src.values || []) {
      if (!(v.lane >= 0 && v.lane < nLanes)) continue;
      const s = state.data.lanes[v.lane].series.findIndex(x => x.signal === v.signal);
      if (s < 0) continue;
      const entry = sorted(fit({
        idx: column(v.idx, Uint32Array, v.n),
        min: column(v.min, Float32Array, v.n),
        max: column(v.max, Float32Array, v.n),
        first: column(v.first, Float32Array, v.n),
        last: column(v.last, Float32Array, v.n),
        count: column(v.count, Uint32Array, v.n),
        gap: column(v.gap, Uint8Array, v.n),
      }), ['min', 'max', 'first', 'last', 'count', 'gap']);
      // Indices differ by 1 or more, so the pause is g_dPauseFactor buckets or more (and the path
      // joins adjacent buckets whatever it is).
      entry.pauseBuckets = pauseOf(entry.idx);
      lanes[v.lane].series[s] = entry;
    }
    const bucket = finite(src.bucket) && src.bucket > 0 ? src.bucket : (state.to - state.from) / (g_nLevel0Buckets * 4 ** k);
    return (state.levels[k] = { bucket, lanes });
  }
