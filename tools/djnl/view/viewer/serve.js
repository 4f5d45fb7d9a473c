  /* The data source of a page of djnl serve (docs/view.md, "djnl serve"). A page of djnl view has
     no #djnl-serve element and this part does nothing. A served page starts from the data embedded
     like any other (the server's answer for the whole window), then asks the server for every view
     it shows, at the width of its plots, and draws each answer in the same charts: its summary
     buckets, or every event of the view. It polls the log's state for a live writer's events, a
     clean close, a cut or damage. Part of the viewer script (see decode.js); it uses the viewer's
     state, start(), checked(), banner(), update() and setView(), and the hook view.onRange, which
     update() calls with the visible range and the plot width. */

  // ---- served data ------------------------------------------------------------------------------

  const g_nStatePollMs = 250;       // the log's state is asked for this often (new events within 0.5 s)
  const g_nRetryMs = 1000;          // after a failed request, the next try
  const g_dAskMargin = 0.25;        // of the view's width, asked for before and after it: lines run on to the
                                    // plot's edges, and a small pan draws at once from what is there

  function serveStart() {
    const marker = document.getElementById('djnl-serve');
    if (!marker) return;
    const config = JSON.parse(marker.textContent);
    const api = String(config.api || '');
    const served = {
      asked: '',          // the query of the answer in flight, or drawn last
      wanted: null,       // [a, b, px] of the view, once it differs from what was asked
      inFlight: false,
      forceNext: false,   // the next ask goes out even for the query drawn last (the log changed)
      answers: 0,         // answers drawn
      follow: false,      // keep the log's end in view as it grows
      lastState: null,
    };
    view.served = {
      answers: () => served.answers,
      pending: () => served.inFlight || served.wanted !== null,
      data: () => state.data,
      follow: on => { setFollow(on); },
    };

    const bar = el('div', { id: 'djnl-serve-bar', class: 'djnl-bar' });
    const status = el('span', { id: 'djnl-serve-state' });
    const follow = el('button', { id: 'djnl-follow', type: 'button', 'aria-pressed': 'false' }, 'follow the end');
    follow.addEventListener('click', () => setFollow(!served.follow));
    bar.appendChild(status);
    bar.appendChild(follow);
    const app = document.getElementById('djnl-app');
    const lanes = document.getElementById('djnl-lanes');
    if (app) app.insertBefore(bar, lanes || null);

    function setFollow(on) {
      served.follow = !!on;
      follow.setAttribute('aria-pressed', served.follow ? 'true' : 'false');
      follow.textContent = served.follow ? 'following the end' : 'follow the end';
      if (served.follow) keepEnd();
    }

    // In follow mode the view keeps its width and ends at the log's end.
    function keepEnd() {
      const w = state.max - state.min;
      if (w < state.hi - state.lo) setView(state.hi - w, state.hi);
    }

    // The view and its margins, at the width that gives the view px css pixels.
    function query(a, b, px) {
      const m = (b - a) * g_dAskMargin;
      return 'from=' + String(a - m) + '&to=' + String(b + m) + '&width=' +
             String(Math.max(1, Math.round(px * (1 + 2 * g_dAskMargin))));
    }

    function ask(a, b, px, force) {
      const q = query(a, b, px);
      if (!force && q === served.asked) return;
      if (served.inFlight) {
        served.wanted = [a, b, px];
        served.forceNext = served.forceNext || force;
        return;
      }
      served.asked = q;
      served.inFlight = true;
      fetch(api + '/data?' + q, { cache: 'no-store' })
        .then(r => {
          if (!r.ok) throw new Error('the server answered ' + r.status);
          return r.json();
        })
        .then(data => {
          served.inFlight = false;
          replaceData(data);
          ++served.answers;
          next();
        })
        .catch(e => {
          served.inFlight = false;
          served.asked = '';
          status.textContent = 'djnl serve: ' + String(e && e.message ? e.message : e);
          setTimeout(next, g_nRetryMs);
        });
    }

    function next() {
      const w = served.wanted || [state.min, state.max, served.px || plotWidth()];
      const force = served.forceNext;
      served.wanted = null;
      served.forceNext = false;
      ask(w[0], w[1], w[2], force);
    }

    view.onRange = (a, b, px) => {
      served.px = px;
      ask(a, b, px, false);
    };

    // Lanes and series decide the charts: an answer with others (a live writer's new device) builds
    // the page anew; any other answer is drawn into the charts there are.
    function layout(data) {
      return JSON.stringify(data.lanes.map(l => [l.device, l.series.map(s => [s.signal, s.kind])]));
    }

    function replaceData(data) {
      data = checked(data);
      const wasFollowing = served.follow;
      const [a, b] = [state.min, state.max];
      if (layout(data) !== layout(state.data)) {
        rebuild(data, a, b);
      } else {
        state.data = data;
        state.raw = null;
        state.levels = [];
        adoptWindow(data);
        const eventsField = document.querySelector('#djnl-header [data-field="events"]');
        if (eventsField) eventsField.textContent = String(data.info.events);
        const old = document.getElementById('djnl-banner');
        if (old) old.replaceWith(banner(data.status, data.info.events));
        state.yKey = '';
        update();
        for (const u of state.charts) u.redraw(true, false);
      }
      showState(data);
      if (wasFollowing) keepEnd();
    }

    // The window of an answer (it grows with a live log), its margins and its raw span.
    function adoptWindow(data) {
      let from = Number(data.window.from), to = Number(data.window.to);
      if (!Number.isFinite(from)) from = 0;
      if (!(to > from)) to = from + 1;
      const lo = from - (to - from) * g_dMargin, hi = to + (to - from) * g_dMargin;
      const whole = state.min <= state.lo && state.max >= state.hi;
      state.from = from; state.to = to; state.lo = lo; state.hi = hi;
      if (whole) { state.min = lo; state.max = hi; }
      state.rawComplete = data.raw.complete === true;
      state.rawFrom = finite(data.raw.from) ? data.raw.from : Infinity;
      state.rawTo = finite(data.raw.to) ? data.raw.to : -Infinity;
    }

    function rebuild(data, a, b) {
      for (const u of state.charts) u.destroy();
      document.removeEventListener('keydown', onKey);
      const app = document.getElementById('djnl-app');
      for (const id of ['djnl-header', 'djnl-banner', 'djnl-notice', 'djnl-lanes']) {
        const e = document.getElementById(id);
        if (e) e.remove();
      }
      for (const e of Array.from(app.querySelectorAll('.djnl-bar:not(#djnl-serve-bar), .djnl-empty'))) e.remove();
      const tip = document.getElementById('djnl-tooltip');
      if (tip) tip.remove();
      const whole = a <= state.lo && b >= state.hi;
      Object.assign(state, { data: null, charts: [], raw: null, levels: [], drawn: new Set(), built: false,
                             hovered: -1, yKey: '', syncing: false });
      view.ready = false;
      document.getElementById('djnl-data').textContent = JSON.stringify(data);
      // start() puts its parts at the end of the app; the serve bar goes back above the lanes.
      start();
      app.insertBefore(bar, document.getElementById('djnl-lanes'));
      if (!whole) setView(a, b);
    }

    function showState(data) {
      const s = data.served || {};
      const events = Number(data.info.events);
      const indexed = Number(s.indexed);
      const parts = [];
      if (indexed < events) parts.push('indexing… ' + indexed + ' of ' + events + ' events');
      else parts.push(counted(events, 'event'));
      if (s.writer) parts.push('a writer is adding events');
      else if (s.closed) parts.push('closed');
      else parts.push('no writer');
      if (served.lastState && served.lastState.stopped) parts.push('no longer followed');
      status.textContent = parts.join(' · ');
      document.body.dataset.served = String(served.answers + 1);
    }

    function poll() {
      fetch(api + '/state', { cache: 'no-store' })
        .then(r => r.json())
        .then(s => {
          const last = served.lastState;
          served.lastState = s;
          const changed = !last || last.events !== s.events || last.indexed !== s.indexed ||
                          last.status !== s.status || last.closed !== s.closed || last.writer !== s.writer;
          if (changed) {
            const w = served.wanted || [state.min, state.max, served.px || plotWidth()];
            served.wanted = null;
            ask(w[0], w[1], w[2], true);
          }
          setTimeout(poll, g_nStatePollMs);
        })
        .catch(() => setTimeout(poll, g_nRetryMs));
    }

    document.addEventListener('keydown', e => {
      if (e.key === 'f' && !e.ctrlKey && !e.metaKey && !e.altKey) setFollow(!served.follow);
    });
    showState(state.data);
    update();
    poll();
  }

  try {
    serveStart();
  } catch (e) {
    fail(e);
  }
