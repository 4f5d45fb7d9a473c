  /* The data source of a page of djnl serve (docs/view.md, "djnl serve"), joined after the other
     parts in a served page's script only (a page of djnl view does not carry it). A served page starts from the data embedded
     like any other (the server's answer for the whole window), then asks the server for every view
     it shows, at the width of its plots, and draws each answer in the same charts: its summary
     buckets, or every event of the view. It polls the log's state for a live writer's events, a
     clean close, a cut or damage. Part of the viewer script (see decode.js); it draws through the
     viewer's hook window.djnlViewer (replaceData, onRangeChange, visibleRange; interact.js) and, for
     follow mode, reads state.lo, state.hi, state.min, state.max and calls setView(). */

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
          const wasFollowing = served.follow;
          window.djnlViewer.replaceData(data);
          ++served.answers;
          showState(data);
          if (wasFollowing) keepEnd();
          next();
        })
        .catch(e => {
          served.inFlight = false;
          served.asked = '';
          status.textContent = 'djnl serve: ' + String(e && e.message ? e.message : e);
          setTimeout(next, g_nRetryMs);
        });
    }

    function current() {
      const r = window.djnlViewer.visibleRange();
      return [r.from, r.to, served.px || plotWidth()];
    }

    function next() {
      const w = served.wanted || current();
      const force = served.forceNext;
      served.wanted = null;
      served.forceNext = false;
      ask(w[0], w[1], w[2], force);
    }

    window.djnlViewer.onRangeChange(r => {
      served.px = r.width;
      ask(r.from, r.to, r.width, false);
    });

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
            const w = served.wanted || current();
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
    // The embedded answer was made for a default width: the view again, at the plots' own.
    served.px = state.charts.length ? state.charts[0].over.clientWidth : plotWidth();
    const r = window.djnlViewer.visibleRange();
    ask(r.from, r.to, served.px, false);
    poll();
  }

  try {
    serveStart();
  } catch (e) {
    fail(e);
  }
