function [failures, count] = round_trip_test(work)
  % Events and file-wide values through the binding and back, against the
  % C++ side: the djnl tool's dump and info of the same logs.
  logs = getenv('QVDJNL_TEST_LOGS');
  formula = fullfile(work, 'formula.djnl');
  odd = fullfile(work, 'odd.djnl');
  qvdjnl_test_run(logs, 'write', formula, '600');
  qvdjnl_test_run(logs, 'odd', odd);
  cases = {
    'a log of the C++ writer reads as djnl dumps it', @() read_as_dumped(formula)
    'the odd values (NaN, infinities, -0, unset time) read as dumped', @() read_as_dumped(odd)
    'first and count select the events', @() slices(formula)
    'written events read back bit for bit and dump as given', @() written_events(work)
    'a field left out takes the value of an event with nothing set', @() defaults(work)
    'numeric classes are converted exactly', @() classes(work)
    'no events and no fields make an empty log', @() empty_log(work)
    'info gives what djnl info shows', @() info_as_shown(formula)
    'start times have the text of djnl info', @() start_times(work)
    'file-wide values written read back', @() file_wide(work)
    'info of one log writes another with the same values', @() info_passed_on(formula, work)
  };
  [failures, count] = qvdjnl_test_cases(cases);
end

function f = read_as_dumped(path)
  ev = qvdjnl_read(path);
  f = qvdjnl_test_dump(ev, path);
  names = fieldnames(ev)';
  expected = {'time_ns', 'device', 'command', 'signal', 'value_type', 'value_int', 'value_double', ...
              'value_duration_ns', 'value_valid', 'value_bool'};
  if ~isequal(names, expected)
    f{end + 1} = ['fields ' strjoin(names, ', ')];
  end
  classes = structfun(@class, ev, 'UniformOutput', false);
  want = struct('time_ns', 'int64', 'device', 'int32', 'command', 'int32', 'signal', 'int32', ...
                'value_type', 'int32', 'value_int', 'int64', 'value_double', 'double', ...
                'value_duration_ns', 'int64', 'value_valid', 'logical', 'value_bool', 'logical');
  if ~isequal(classes, want)
    f{end + 1} = 'classes of the columns';
  end
  if size(ev.time_ns, 2) ~= 1
    f{end + 1} = sprintf('columns are %dx%d', size(ev.time_ns));
  end
end

function f = slices(path)
  f = {};
  all = qvdjnl_read(path);
  n = numel(all.time_ns);
  % first, count, the rows expected
  table = {1, 0, []; 1, 1, 1; 3, 2, 3:4; n, 1, n; n, 10, n; n - 1, 10, n - 1:n; n + 1, 5, []; 5, Inf, 5:n; ...
           1, n, 1:n; 2, uint16(3), 2:4};
  for i = 1:rows(table)
    [first, count, want] = table{i, :};
    ev = qvdjnl_read(path, first, count);
    expected = structfun(@(c) c(want(:)), all, 'UniformOutput', false);
    if ~isequaln(ev, expected)
      f{end + 1} = sprintf('qvdjnl_read(path, %d, %g) gives %d events', first, double(count), numel(ev.time_ns));
    elseif ~isempty(want)
      f = [f, qvdjnl_test_dump(ev, path, first)];
    end
  end
end

% Extremes of every column, each given in its own class.
function ev = extreme_events()
  n = 8;
  ev.time_ns = int64([intmin('int64'); -2; -1; 0; 1; 5; 1e15; intmax('int64')]);
  ev.device = int32([intmin('int32'); -1; 0; 1; 2; 1023; 1024; intmax('int32')]);
  ev.command = int32([-1; 7; -1; 0; intmax('int32'); -1; 3; -1]);
  ev.signal = int32([-1; -1; 5; 6; 7; 8; 9; intmin('int32')]);
  ev.value_type = int32([-1; -1; 0; 1; 2; 2; 3; 99]);
  ev.value_int = int64([0; intmax('int64'); intmin('int64'); -1; 42; 2^53; 1; 0]);
  ev.value_int(6) += 1;   % 2^53 + 1: no double holds it
  ev.value_double = [0; -0; NaN; Inf; -Inf; 5e-324; 1e300; 0.1];
  ev.value_duration_ns = int64([-1; 0; 1; intmax('int64'); intmin('int64'); 600000001; -1; 2]);
  ev.value_valid = logical([0; 0; 1; 1; 1; 1; 1; 0]);
  ev.value_bool = logical([0; 1; 1; 0; 0; 0; 0; 1]);
  assert(numel(ev.time_ns) == n);
end

function f = written_events(work)
  path = fullfile(work, 'extremes.djnl');
  ev = extreme_events();
  qvdjnl_write(path, ev);
  back = qvdjnl_read(path);
  f = same_events(back, ev);
  f = [f, qvdjnl_test_dump(back, path)];
  % A signalling NaN's payload and -0 keep their bits.
  ev.value_double(3) = typecast(uint64(hex2dec('7FF0000000000001')), 'double');
  qvdjnl_write(path, ev);
  back = qvdjnl_read(path);
  f = [f, same_events(back, ev)];
end

% Column by column, doubles by their bits.
function f = same_events(got, want)
  f = {};
  names = fieldnames(want);
  for i = 1:numel(names)
    a = got.(names{i});
    b = want.(names{i});
    if isfloat(b)
      a = typecast(a, 'uint64');
      b = typecast(b, 'uint64');
    end
    if ~isequal(class(a), class(b)) || ~isequal(a(:), b(:))
      f{end + 1} = sprintf('%s differs', names{i});
    end
  end
end

function f = defaults(work)
  path = fullfile(work, 'defaults.djnl');
  qvdjnl_write(path, struct('time_ns', [10; 20], 'value_double', [0.5 1.5]));
  ev = qvdjnl_read(path);
  want = struct('time_ns', int64([10; 20]), 'device', int32([-1; -1]), 'command', int32([-1; -1]), ...
                'signal', int32([-1; -1]), 'value_type', int32([-1; -1]), 'value_int', int64([0; 0]), ...
                'value_double', [0.5; 1.5], 'value_duration_ns', int64([-1; -1]), ...
                'value_valid', false(2, 1), 'value_bool', false(2, 1));
  f = same_events(ev, want);
end

function f = classes(work)
  path = fullfile(work, 'classes.djnl');
  % Each class a column takes, with values it holds exactly.
  given = struct('time_ns', uint64([0; intmax('int64')]), 'device', uint8([0; 255]), ...
                 'command', int16([-32768; 32767]), 'signal', [-2147483648; 2147483647], ...
                 'value_type', true(2, 1), 'value_int', -2^62 * [1; 2], ...
                 'value_double', single([0.1; -Inf]), 'value_duration_ns', int8([-128; 127]), ...
                 'value_valid', [0; 1], 'value_bool', single([1; 0]));
  qvdjnl_write(path, given);
  ev = qvdjnl_read(path);
  want = struct('time_ns', int64([0; intmax('int64')]), 'device', int32([0; 255]), ...
                'command', int32([-32768; 32767]), 'signal', int32([intmin('int32'); intmax('int32')]), ...
                'value_type', int32([1; 1]), 'value_int', int64([-4611686018427387904; intmin('int64')]), ...
                'value_double', double(single([0.1; -Inf])), 'value_duration_ns', int64([-128; 127]), ...
                'value_valid', logical([0; 1]), 'value_bool', logical([1; 0]));
  f = same_events(ev, want);
end

function f = empty_log(work)
  f = {};
  path = fullfile(work, 'empty.djnl');
  for given = {struct(), struct('time_ns', zeros(0, 1)), struct('device', int32([]))}
    qvdjnl_write(path, given{1});
    ev = qvdjnl_read(path);
    info = qvdjnl_info(path);
    if numel(ev.time_ns) ~= 0 || info.events ~= 0 || info.status ~= 0
      f{end + 1} = sprintf('%d events', numel(ev.time_ns));
    end
  end
end

% The value of one line of `djnl info`.
function value = info_line(text, label)
  found = regexp(text, ['(^|\n)' label ' +([^\n]*)'], 'tokens', 'once');
  value = '';
  if ~isempty(found)
    value = strtrim(found{2});
  end
end

function f = info_as_shown(path)
  f = {};
  info = qvdjnl_info(path);
  shown = qvdjnl_test_run(getenv('QVDJNL_DJNL'), 'info', path);
  checks = {
    'events', sprintf('%d', info.events), info_line(shown, 'events')
    'start_time', info.start_time, info_line(shown, 'start time')
    'duration_ns', sprintf('(%d ns)', info.duration_ns), regexprep(info_line(shown, 'duration'), '^.* s ', '')
    'sample_rate', sprintf('%g Hz', info.sample_rate), info_line(shown, 'sample rate')
  };
  for i = 1:rows(checks)
    if ~strcmp(checks{i, 2}, checks{i, 3})
      f{end + 1} = sprintf('%s: %s, djnl info shows %s', checks{i, :});
    end
  end
  % The device table: djnl lists "K: v1, v2, v3" under its devices line.
  rowsShown = regexp(shown, '\n +(\d+): (-?\d+), (-?\d+), (-?\d+)', 'tokens');
  table = cellfun(@(t) int32(str2double(t(2:4))), rowsShown, 'UniformOutput', false);
  if ~isequal(vertcat(table{:}), info.devices) || ~isa(info.devices, 'int32')
    f{end + 1} = 'devices differ from djnl info';
  end
  if ~isa(info.start_time_ns, 'int64') || info.start_time_ns ~= int64(1709210096789000000)
    f{end + 1} = 'start_time_ns';
  end
  if info.status ~= 0 || ~strcmp(info.status_text, 'ok') || ~isempty(info.damage) || ~isempty(info.damaged_row)
    f{end + 1} = sprintf('status %d %s', info.status, info.status_text);
  end
end

function f = start_times(work)
  f = {};
  path = fullfile(work, 'start.djnl');
  ev = struct('time_ns', int64(1));
  % Each fraction width, the epoch, before it, leap days, the ends of int64.
  times = int64([0, 1, -1, 999, 1000, 1500000, 250000000, 1709210096789000000, 951782400000000000, ...
                  -86400000000001, intmax('int64'), intmin('int64')]);
  times(end + 1) = int64(4102444800123456) * 1000 + 789;   % 2100-01-01T00:00:00.123456789Z
  for ns = times
    f = [f, one_start(path, ev, ns)];
  end
  % Not set: empty, as djnl says "not set".
  qvdjnl_write(path, ev);
  info = qvdjnl_info(path);
  shown = qvdjnl_test_run(getenv('QVDJNL_DJNL'), 'info', path);
  if ~isempty(info.start_time_ns) || ~isempty(info.start_time) || ~isa(info.start_time_ns, 'int64') || ...
     ~strcmp(info_line(shown, 'start time'), 'not set') || ~isempty(info.duration_ns)
    f{end + 1} = 'a log without a start time';
  end
end

function f = one_start(path, ev, ns)
  f = {};
  qvdjnl_write(path, ev, struct('start_time_ns', ns));
  info = qvdjnl_info(path);
  shown = info_line(qvdjnl_test_run(getenv('QVDJNL_DJNL'), 'info', path), 'start time');
  if ~isequal(info.start_time_ns, ns) || ~strcmp(info.start_time, shown)
    f{end + 1} = sprintf('%d: %s, djnl info shows %s', ns, info.start_time, shown);
  end
end

function f = file_wide(work)
  f = {};
  path = fullfile(work, 'wide.djnl');
  devices = int32([(0:1023)', (1:1024)' * 3, -ones(1024, 1)]);
  table = {
    struct('start_time_ns', int64(5), 'duration_ns', int64(7), 'sample_rate', 1000.5, 'devices', [1 2 -1; 4 -1 6])
    struct('duration_ns', intmax('int64'), 'sample_rate', NaN, 'devices', devices)
    struct('sample_rate', -Inf, 'devices', zeros(0, 3))
    struct('duration_ns', -1)
  };
  for i = 1:numel(table)
    given = table{i};
    qvdjnl_write(path, struct('time_ns', 1), given);
    info = qvdjnl_info(path);
    for name = fieldnames(given)'
      want = given.(name{1});
      got = info.(name{1});
      if strcmp(name{1}, 'duration_ns') && want == -1
        want = zeros(0, 0, 'int64');   % -1 is the count of a duration not set
      end
      if isfloat(want) && ~strcmp(name{1}, 'devices')
        same = isequal(typecast(got, 'uint64'), typecast(want, 'uint64'));
      else
        same = isequal(got, cast(want, class(got))) && (isempty(want) || isequal(size(got), size(want)));
      end
      if ~same
        f{end + 1} = sprintf('case %d: %s', i, name{1});
      end
    end
  end
end

function f = info_passed_on(path, work)
  copy = fullfile(work, 'copy.djnl');
  info = qvdjnl_info(path);
  qvdjnl_write(copy, qvdjnl_read(path), info);
  f = {};
  if ~isequaln(qvdjnl_info(copy), info)
    f{end + 1} = 'qvdjnl_info of the copy differs';
  end
  f = [f, same_events(qvdjnl_read(copy), qvdjnl_read(path))];
end
