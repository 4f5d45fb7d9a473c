function [failures, count] = errors_test(work)
  % Every error identifier of the binding, each beside its quiet twin where
  % it has one, and that no error leaves the log open.
  logs = getenv('QVDJNL_TEST_LOGS');
  sound = fullfile(work, 'sound.djnl');
  qvdjnl_test_run(logs, 'write', sound, '600');
  cases = {
    'qvdjnl:notFound for a missing file or folder', @() not_found(work)
    'qvdjnl:noAccess for a file or folder the user may not use', @() no_access(work, sound)
    'qvdjnl:notALog for any file that is no device event log', @() not_a_log(work)
    'qvdjnl:damaged at the first damaged row, naming it', @() damaged_row(work, sound)
    'qvdjnl:damaged reading to the end of a log cut short', @() cut_short(work, sound)
    'qvdjnl:damaged for a damaged header or a layout cut short', @() damaged_head(work, sound)
    'a damaged file-wide value: a warning on read, empty in info', @() damaged_value(work)
    'the unfinished tail of a killed writer is no damage', @() killed_writer(work)
    'a log grown sparsely reads its events in the memory of its data', @() sparse_log(work, sound)
    'qvdjnl:locked while a writer has the log, which reads live', @() locked(work)
    'qvdjnl:badArgument names what is wrong', @() bad_arguments(work, sound)
    'a refused write leaves the file as it was', @() refused_write(work, sound)
  };
  [failures, count] = qvdjnl_test_cases(cases);
end

% The failures of calling fn: it must raise id with a message holding
% each of the texts in parts.
function f = raises(label, fn, id, varargin)
  f = {};
  try
    fn();
    f{end + 1} = sprintf('%s: no error (%s expected)', label, id);
  catch err
    if ~strcmp(err.identifier, id)
      f{end + 1} = sprintf('%s: %s (%s), %s expected', label, err.identifier, err.message, id);
      return;
    end
    for i = 1:numel(varargin)
      if isempty(strfind(err.message, varargin{i}))
        f{end + 1} = sprintf('%s: the message "%s" lacks "%s"', label, err.message, varargin{i});
      end
    end
  end
end

% The log at path can be written: no handle of a failed call holds it.
function f = released(label, path)
  f = {};
  try
    qvdjnl_write(path, struct('time_ns', 1));
  catch err
    f{end + 1} = sprintf('%s: the log is still held: %s', label, err.message);
  end
end

function copy_file(from, to)
  [ok, message] = copyfile(from, to);
  assert(ok, message);
end

% Flips bit 4 of the byte at offset (0-based) of the file.
function flip_byte(path, offset)
  fid = fopen(path, 'r+');
  fseek(fid, offset, 'bof');
  byte = fread(fid, 1, 'uint8=>uint8');
  fseek(fid, offset, 'bof');
  fwrite(fid, bitxor(byte, uint8(16)), 'uint8');
  fclose(fid);
end

% The offset (0-based) of the only occurrence of bytes in the file.
function offset = find_bytes(path, bytes)
  fid = fopen(path, 'r');
  data = fread(fid, Inf, 'uint8=>uint8')';
  fclose(fid);
  at = strfind(char(data), char(bytes));
  assert(numel(at) == 1, 'the bytes occur %d times', numel(at));
  offset = at - 1;
end

function f = not_found(work)
  missing = fullfile(work, 'missing.djnl');
  f = [raises('read', @() qvdjnl_read(missing), 'qvdjnl:notFound', missing, 'no such file'), ...
       raises('info', @() qvdjnl_info(missing), 'qvdjnl:notFound', missing), ...
       raises('write into a missing folder', @() qvdjnl_write(fullfile(work, 'no', 'x.djnl'), struct()), ...
              'qvdjnl:notFound')];
end

function f = no_access(work, sound)
  folder = fullfile(work, 'private');
  mkdir(folder);
  unreadable = fullfile(folder, 'unreadable.djnl');
  copy_file(sound, unreadable);
  created = fullfile(folder, 'new.djnl');
  mexdir = getenv('QVDJNL_MATLAB_DIR');
  stage = '';
  if getuid() == 0
    % Root passes every permission check: the calls run as nobody, from
    % copies of the MEX files and the libraries (as they lie in the build:
    % lib/ and lib/qvdjnl/matlab/) in a folder nobody may enter, wherever
    % the build tree lies.
    stage = tempname();
    mexdir = fullfile(stage, 'lib', 'qvdjnl', 'matlab');
    mkdir(mexdir);
    staged = system(sprintf('cp -L ''%s''/*.mex ''%s'' && cp -L ''%s''/../../libQV*.so* ''%s'' && chmod -R a+rX ''%s''', ...
                            getenv('QVDJNL_MATLAB_DIR'), mexdir, getenv('QVDJNL_MATLAB_DIR'), ...
                            fullfile(stage, 'lib'), stage)) == 0;
    assert(staged);
  end
  code = sprintf(['addpath(''%s''); ids = {};', ...
                  'try, qvdjnl_read(''%s''); ids{end+1} = ''none''; catch e, ids{end+1} = e.identifier; end;', ...
                  'try, qvdjnl_info(''%s''); ids{end+1} = ''none''; catch e, ids{end+1} = e.identifier; end;', ...
                  'try, qvdjnl_write(''%s'', struct()); ids{end+1} = ''none''; catch e, ids{end+1} = e.identifier; end;', ...
                  'printf(''%%s\\n'', ids{:});'], mexdir, unreadable, unreadable, created);
  chmod_ok = system(sprintf('chmod 0 ''%s'' && chmod 0555 ''%s''', unreadable, folder)) == 0;
  assert(chmod_ok);
  if ~isempty(stage)
    % The file and its folder are root's; the folder may be entered.
    system(sprintf('chmod 0755 ''%s''', folder));
    % The build's MEX files name the build's lib/ in their search path; the
    % loader looks in LD_LIBRARY_PATH first.
    command = sprintf('runuser -u nobody -- env LD_LIBRARY_PATH=''%s'' %s --norc --quiet --no-history --eval "%s"', ...
                      fullfile(stage, 'lib'), getenv('QVDJNL_OCTAVE'), strrep(code, '"', '\"'));
  else
    command = sprintf('%s --norc --quiet --no-history --eval "%s"', getenv('QVDJNL_OCTAVE'), strrep(code, '"', '\"'));
  end
  [status, out] = system(command);
  system(sprintf('chmod 0755 ''%s''; chmod 0644 ''%s''', folder, unreadable));
  if ~isempty(stage)
    confirm_recursive_rmdir(false, 'local');
    rmdir(stage, 's');
  end
  f = {};
  want = sprintf('qvdjnl:noAccess\nqvdjnl:noAccess\nqvdjnl:noAccess\n');
  if status ~= 0 || ~strcmp(out, want)
    f{end + 1} = sprintf('read, info and write as a user without access give %s (exit %d)', strrep(out, "\n", ' '), status);
  end
end

function f = not_a_log(work)
  text = fullfile(work, 'notes.txt');
  fid = fopen(text, 'w');
  fprintf(fid, 'time,device\n1,2\n%s\n', repmat('x', 1, 300));
  fclose(fid);
  empty = fullfile(work, 'empty.djnl');
  fclose(fopen(empty, 'w'));
  foreign = fullfile(work, 'foreign.djnl');
  qvdjnl_test_run(getenv('QVDJNL_TEST_LOGS'), 'foreign', foreign);
  fifo = fullfile(work, 'fifo.djnl');
  qvdjnl_test_run('mkfifo', fifo);
  f = {};
  % path, the words of the message
  table = {text, 'not a device event log'; empty, 'not a device event log'; ...
           foreign, 'not a device event log'; fifo, 'not a regular file'; work, 'is a folder'};
  for i = 1:rows(table)
    [path, words] = table{i, :};
    f = [f, raises(['read ' path], @() qvdjnl_read(path), 'qvdjnl:notALog', path, words), ...
         raises(['info ' path], @() qvdjnl_info(path), 'qvdjnl:notALog', path, words)];
  end
  f = [f, raises('write at a folder', @() qvdjnl_write(work, struct()), 'qvdjnl:notALog', work)];
end

% verify's summary of the log at path, as djnl prints it.
function summary = verify_summary(path)
  [~, out] = system(sprintf('''%s'' verify ''%s''', getenv('QVDJNL_DJNL'), path));
  found = regexp(out, '(^|\n)summary +([^\n]*)', 'tokens', 'once');
  summary = '';
  if ~isempty(found)
    summary = found{2};
  end
end

function f = damaged_row(work, sound)
  path = fullfile(work, 'damaged.djnl');
  copy_file(sound, path);
  % djnl_test_logs marks the integer slot of row N / 2 (index 300).
  flip_byte(path, find_bytes(path, typecast(int64(81985529216486895), 'uint8')));
  f = raises('read all', @() qvdjnl_read(path), 'qvdjnl:damaged', path, 'row 301 (index 300)');
  f = [f, released('after the read', path)];
  copy_file(sound, path);
  flip_byte(path, find_bytes(path, typecast(int64(81985529216486895), 'uint8')));
  f = [f, raises('read across it', @() qvdjnl_read(path, 290, 20), 'qvdjnl:damaged', 'row 301')];
  % The quiet twins: the rows around it read, and are the sound log's.
  all = qvdjnl_read(sound);
  before = qvdjnl_read(path, 1, 300);
  after = qvdjnl_read(path, 302, Inf);
  if ~isequaln(before, structfun(@(c) c(1:300), all, 'UniformOutput', false)) || ...
     ~isequaln(after, structfun(@(c) c(302:600), all, 'UniformOutput', false))
    f{end + 1} = 'the sound rows around the damaged one differ';
  end
  info = qvdjnl_info(path);
  if info.status ~= 9 || isempty(strfind(info.status_text, 'fails its checksum')) || ~isequal(info.damaged_row, 301) || ...
     ~strcmp(info.damage, verify_summary(path)) || info.events ~= 600
    f{end + 1} = sprintf('info: status %d, damaged_row %d, damage "%s" (verify: "%s")', info.status, ...
                         info.damaged_row, info.damage, verify_summary(path));
  end
end

% Cuts a copy of the sound log inside its row 500 (1-based), as another
% process would: the rows' stride is what one more event adds to a log.
function cut_copy(sound, path, work)
  copy_file(sound, path);
  logs = getenv('QVDJNL_TEST_LOGS');
  qvdjnl_test_run(logs, 'write', fullfile(work, 'ten.djnl'), '10');
  qvdjnl_test_run(logs, 'write', fullfile(work, 'eleven.djnl'), '11');
  stride = dir(fullfile(work, 'eleven.djnl')).bytes - dir(fullfile(work, 'ten.djnl')).bytes;
  area = dir(fullfile(work, 'ten.djnl')).bytes - 10 * stride;
  qvdjnl_test_run('truncate', '-s', sprintf('%d', area + 499 * stride + floor(stride / 2)), path);
end

function f = cut_short(work, sound)
  path = fullfile(work, 'cut.djnl');
  cut_copy(sound, path, work);
  info = qvdjnl_info(path);
  remain = info.events;
  f = raises('read to the end', @() qvdjnl_read(path), 'qvdjnl:damaged', ...
             sprintf('row %d (index %d) and after are lost', remain + 1, remain), 'closed with 600 row(s)');
  f = [f, raises('read its last rows', @() qvdjnl_read(path, remain - 1, 5), 'qvdjnl:damaged')];
  f = [f, released('after the read', path)];
  cut_copy(sound, path, work);
  % The quiet twin: the rows that remain read when the end is not asked for.
  ev = qvdjnl_read(path, 1, remain - 1);
  if remain ~= 499 || numel(ev.time_ns) ~= remain - 1
    f{end + 1} = sprintf('%d events remain, %d read', remain, numel(ev.time_ns));
  end
  if info.status ~= 9 || ~isequal(info.damaged_row, remain + 1) || ~strcmp(info.damage, verify_summary(path))
    f{end + 1} = sprintf('info: status %d, damage "%s"', info.status, info.damage);
  end
end

function f = damaged_head(work, sound)
  header = fullfile(work, 'header.djnl');
  copy_file(sound, header);
  flip_byte(header, 40);
  layout = fullfile(work, 'layout.djnl');
  copy_file(sound, layout);
  qvdjnl_test_run('truncate', '-s', '200', layout);
  f = [raises('a damaged header', @() qvdjnl_read(header), 'qvdjnl:damaged', header, 'damaged'), ...
       raises('a layout cut short', @() qvdjnl_info(layout), 'qvdjnl:damaged', layout, 'cut short')];
  % Below a whole header it is no log at all.
  qvdjnl_test_run('truncate', '-s', '100', layout);
  f = [f, raises('a file shorter than a header', @() qvdjnl_read(layout), 'qvdjnl:notALog', layout)];
end

function f = damaged_value(work)
  path = fullfile(work, 'rate.djnl');
  qvdjnl_write(path, struct('time_ns', (1:5)'), struct('sample_rate', 1234.5));
  flip_byte(path, find_bytes(path, typecast(1234.5, 'uint8')) + 1);
  f = {};
  lastwarn('', '');
  ev = qvdjnl_read(path);
  [message, id] = lastwarn();
  if numel(ev.time_ns) ~= 5 || ~strcmp(id, 'qvdjnl:damaged') || isempty(strfind(message, 'a copy fails its checksum'))
    f{end + 1} = sprintf('read: %d events, warning %s "%s"', numel(ev.time_ns), id, message);
  end
  info = qvdjnl_info(path);
  if info.status ~= 9 || ~isempty(info.sample_rate) || ~strcmp(info.damage, verify_summary(path)) || ...
     ~isempty(info.damaged_row)
    f{end + 1} = sprintf('info: status %d, damage "%s"', info.status, info.damage);
  end
end

function f = killed_writer(work)
  path = fullfile(work, 'killed.djnl');
  system(sprintf('''%s'' kill ''%s'' 50 2>/dev/null', getenv('QVDJNL_TEST_LOGS'), path));
  f = {};
  lastwarn('', '');
  ev = qvdjnl_read(path);
  info = qvdjnl_info(path);
  if numel(ev.time_ns) ~= info.events || info.events < 49 || info.status ~= 0 || ~isempty(lastwarn())
    f{end + 1} = sprintf('%d events read, info: %d events, status %d', numel(ev.time_ns), info.events, info.status);
  end
end

% The peak resident memory of this process so far, bytes.
function bytes = peak_resident()
  status = fileread('/proc/self/status');
  kib = regexp(status, 'VmHWM:\s*(\d+) kB', 'tokens', 'once');
  bytes = str2double(kib{1}) * 1024;
end

function f = sparse_log(work, sound)
  % What a hostile neighbour does: a hole up to 4 GiB, its last byte not
  % zero, and a committed count (the archive header's, at byte 80: see
  % docs/format.md) far past anything the file holds.
  path = fullfile(work, 'sparse.djnl');
  copy_file(sound, path);
  qvdjnl_test_run('truncate', '-s', sprintf('%d', 4 * 2^30), path);
  fid = fopen(path, 'r+');
  fseek(fid, 4 * 2^30 - 1, 'bof');
  fwrite(fid, 1, 'uint8');
  fseek(fid, 80, 'bof');
  fwrite(fid, 2^40, 'uint64');
  fclose(fid);
  f = {};
  [~, allocated] = system(sprintf('du -k ''%s''', path));
  if str2double(strtok(allocated)) > 64 * 1024
    return;   % the file system keeps no holes: nothing to show here
  end
  before = peak_resident();
  lastwarn('', '');
  ev = qvdjnl_read(path);
  [message, id] = lastwarn();
  info = qvdjnl_info(path);
  grown = peak_resident() - before;
  if numel(ev.time_ns) ~= 600 || ~isequaln(ev, qvdjnl_read(sound)) || ~strcmp(id, 'qvdjnl:damaged') || ...
     isempty(strfind(message, 'committed count fails its check'))
    f{end + 1} = sprintf('read: %d events, warning %s "%s"', numel(ev.time_ns), id, message);
  end
  if info.events ~= 600 || info.status ~= 9 || ~strcmp(info.damage, verify_summary(path))
    f{end + 1} = sprintf('info: %d events, status %d, damage "%s"', info.events, info.status, info.damage);
  end
  if grown > 64 * 2^20
    f{end + 1} = sprintf('the peak resident memory grew by %d MiB', round(grown / 2^20));
  end
  delete(path);
end

% The next line the live writer answers, waited for (at most 30 s).
function line = answer(out)
  line = -1;
  for i = 1:3000
    line = fgetl(out);
    if ischar(line)
      return;
    end
    fclear(out);
    pause(0.01);
  end
end

function f = locked(work)
  path = fullfile(work, 'live.djnl');
  [in, out, pid] = popen2(getenv('QVDJNL_TEST_LOGS'), {'live', path});
  f = {};
  if ~strcmp(answer(out), 'ready')
    f{end + 1} = 'the live writer did not start';
    return;
  end
  f = [f, raises('write', @() qvdjnl_write(path, struct('time_ns', 1)), 'qvdjnl:locked', path)];
  fputs(in, sprintf('add 5\n'));
  fflush(in);
  added = answer(out);
  ev = qvdjnl_read(path);
  info = qvdjnl_info(path);
  fputs(in, sprintf('close\n'));
  fflush(in);
  fclose(in);
  fclose(out);
  waitpid(pid);
  if ~strcmp(added, 'added 5') || numel(ev.time_ns) ~= 5 || info.events ~= 5 || info.status ~= 0
    f{end + 1} = sprintf('%s: %d events read while written', added, numel(ev.time_ns));
  end
  f = [f, released('after the writer closed', path)];
end

function f = bad_arguments(work, sound)
  f = {};
  path = fullfile(work, 'bad.djnl');
  devices = zeros(1025, 3);
  devices(:, 1) = 1;
  devices(:, 2) = 2;
  devices(:, 3) = -1;
  % label, call, a text the message holds
  table = {
    'read without a path', @() qvdjnl_read(), 'qvdjnl_read(path)'
    'read with two arguments', @() qvdjnl_read(sound, 1), 'qvdjnl_read(path, first, count)'
    'a number as the path', @() qvdjnl_read(5), 'character row vector'
    'an empty path', @() qvdjnl_info(''), 'character row vector'
    'a path with a NUL', @() qvdjnl_read([sound char(0) 'x']), 'NUL'
    'first 0', @() qvdjnl_read(sound, 0, 1), 'first'
    'first 1.5', @() qvdjnl_read(sound, 1.5, 1), 'first'
    'first NaN', @() qvdjnl_read(sound, NaN, 1), 'first'
    'first past the end', @() qvdjnl_read(sound, 602, 1), 'first is 602, but the log holds 600 events'
    'count -1', @() qvdjnl_read(sound, 1, -1), 'count'
    'count a vector', @() qvdjnl_read(sound, 1, [1 2]), 'count'
    'two outputs', @() two_outputs(sound), 'qvdjnl_read(path)'
    'info of two paths', @() qvdjnl_info(sound, sound), 'qvdjnl_info(path)'
    'write without events', @() qvdjnl_write(path), 'qvdjnl_write(path, ev)'
    'events not a struct', @() qvdjnl_write(path, 5), 'scalar struct'
    'a struct array', @() qvdjnl_write(path, struct('time_ns', {1, 2})), 'scalar struct'
    'an unknown field', @() qvdjnl_write(path, struct('time', 1)), '''time'''
    'a fraction', @() qvdjnl_write(path, struct('device', [1; 2.5])), 'field ''device'', element 2: 2.5 is not exactly an int32'
    'beyond int32', @() qvdjnl_write(path, struct('command', 2^31)), 'field ''command'', element 1: 2147483648'
    'NaN as a time', @() qvdjnl_write(path, struct('time_ns', NaN)), 'field ''time_ns'''
    '2^63 as a time', @() qvdjnl_write(path, struct('time_ns', 2^63)), 'not exactly an int64'
    'uint64 beyond int64', @() qvdjnl_write(path, struct('value_int', intmax('uint64'))), '18446744073709551615'
    'int64 no double holds', @() qvdjnl_write(path, struct('value_double', int64(2^53) + 1)), '9007199254740993'
    'a flag of 2', @() qvdjnl_write(path, struct('value_bool', [0 1 2])), 'field ''value_bool'', element 3'
    'complex', @() qvdjnl_write(path, struct('device', 1i)), 'complex'
    'text', @() qvdjnl_write(path, struct('device', 'ab')), 'char'
    'a cell', @() qvdjnl_write(path, struct('device', {{1}})), 'cell'
    'a matrix', @() qvdjnl_write(path, struct('device', ones(2))), 'vector'
    'columns of two lengths', @() qvdjnl_write(path, struct('time_ns', [1 2], 'device', [1 2 3])), 'field ''device'' has 3'
    'info not a struct', @() qvdjnl_write(path, struct(), 7), 'info'
    'an unknown info field', @() qvdjnl_write(path, struct(), struct('rate', 1)), '''rate'''
    'two start times', @() qvdjnl_write(path, struct(), struct('start_time_ns', [1 2])), 'start_time_ns'
    'a fractional duration', @() qvdjnl_write(path, struct(), struct('duration_ns', 0.5)), 'duration_ns'
    'a start time text of another time', @() qvdjnl_write(path, struct(), ...
        struct('start_time_ns', int64(0), 'start_time', '2000-01-01T00:00:00Z')), '1970-01-01T00:00:00Z'
    'devices of two columns', @() qvdjnl_write(path, struct(), struct('devices', [1 2])), 'K x 3'
    'a device entry that is none', @() qvdjnl_write(path, struct(), struct('devices', [1 2 3])), 'row 1 (1, 2, 3)'
    '1025 devices', @() qvdjnl_write(path, struct(), struct('devices', devices)), '1024'
    'a device beyond int32', @() qvdjnl_write(path, struct(), struct('devices', [2^40 1 -1])), 'devices'
  };
  for i = 1:rows(table)
    f = [f, raises(table{i, 1}, table{i, 2}, 'qvdjnl:badArgument', table{i, 3})];
  end
  % A read refused after the open leaves nothing open.
  f = [f, released('after first past the end', sound)];
  qvdjnl_test_run(getenv('QVDJNL_TEST_LOGS'), 'write', sound, '600');
end

function two_outputs(path)
  [a, b] = qvdjnl_read(path);
end

function f = refused_write(work, sound)
  path = fullfile(work, 'kept.djnl');
  copy_file(sound, path);
  f = raises('a bad last element', @() qvdjnl_write(path, struct('time_ns', [1; 2; 3.5])), 'qvdjnl:badArgument');
  f = [f, raises('a bad device table', @() qvdjnl_write(path, struct('time_ns', 1), struct('devices', [1 1 1])), ...
                 'qvdjnl:badArgument')];
  if ~isequaln(qvdjnl_read(path), qvdjnl_read(sound))
    f{end + 1} = 'the log was changed';
  end
end
