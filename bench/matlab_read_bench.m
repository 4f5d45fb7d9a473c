function matlab_read_bench(mex_dir, folder, n)
  % The MATLAB/Octave binding's read beside Octave's own fread of the same
  % records: qvdjnl_read of an n-event log (written with qvdjnl_write), and
  % a raw file of the same n events as 56-byte qvdjnl_event records read
  % back into the same ten columns, by fread of each field with a skip and
  % by one fread of the whole file split with typecast. Best of three
  % runs each (one of a run over 10 s), the files in the OS's page cache. Prints one table row each.
  %
  %   octave-cli --norc --eval "addpath('bench'); matlab_read_bench('build/linux/lib/qvdjnl/matlab', 'build/bench', 1e7)"
  addpath(mex_dir);
  if ~exist(folder, 'dir')
    mkdir(folder);
  end
  log = fullfile(folder, 'matlab_bench.djnl');
  raw = fullfile(folder, 'matlab_bench.raw');
  i = (0:n - 1)';
  ev.time_ns = int64(i) * 1000;
  ev.device = int32(mod(i, 4));
  ev.command = int32(-ones(n, 1));
  ev.signal = int32(mod(i, 7));
  ev.value_type = int32(2 * ones(n, 1));
  ev.value_int = int64(i) * 3;
  ev.value_double = i * 0.25;
  ev.value_duration_ns = int64(-ones(n, 1));
  ev.value_valid = true(n, 1);
  ev.value_bool = mod(i, 2) == 1;
  clear i;

  tic;
  qvdjnl_write(log, ev);
  write_s = toc;
  [layout, record] = fields_of_record();
  write_raw(raw, ev, layout, record, n);

  read_s = best_of_three(@() qvdjnl_read(log));
  fields_s = best_of_three(@() fread_fields(raw, layout, record, n));
  whole_s = best_of_three(@() fread_whole(raw, layout, record, n));
  back = qvdjnl_read(log);
  assert(isequal(back, ev), 'qvdjnl_read gives other events than were written');
  assert(isequal(fread_fields(raw, layout, record, n), ev), 'fread gives other events');
  assert(isequal(fread_whole(raw, layout, record, n), ev), 'fread and typecast give other events');
  d = dir(raw);
  printf('| qvdjnl_write, %d events | %.3f | - | - |\n', n, write_s);
  printf('| qvdjnl_read vs fread of each field with a skip (%d MB) | %.3f | %.3f | %.2f x |\n', ...
         round(d.bytes / 1e6), read_s, fields_s, fields_s / read_s);
  printf('| qvdjnl_read vs one fread of the whole file and typecast | %.3f | %.3f | %.2f x |\n', ...
         read_s, whole_s, whole_s / read_s);
  delete(log);
  delete(raw);
end

% Each field's name, fread precision, byte offset and size in the record
% (qvdjnl_c.h), and the record's size.
function [layout, record] = fields_of_record()
  layout = {'time_ns', 'int64', 0, 8; 'device', 'int32', 8, 4; 'command', 'int32', 12, 4; ...
            'signal', 'int32', 16, 4; 'value_type', 'int32', 20, 4; 'value_int', 'int64', 24, 8; ...
            'value_double', 'double', 32, 8; 'value_duration_ns', 'int64', 40, 8; ...
            'value_valid', 'uint8', 48, 1; 'value_bool', 'uint8', 49, 1};
  record = 56;
end

function write_raw(path, ev, layout, record, n)
  data = zeros(record, n, 'uint8');
  for f = 1:rows(layout)
    [name, ~, offset, bytes] = layout{f, :};
    column = ev.(name);
    if islogical(column)
      column = uint8(column);
    end
    data(offset + 1:offset + bytes, :) = reshape(typecast(column, 'uint8'), bytes, n);
  end
  fid = fopen(path, 'w');
  fwrite(fid, data, 'uint8');
  fclose(fid);
end

function ev = fread_fields(path, layout, record, n)
  fid = fopen(path, 'r');
  for f = 1:rows(layout)
    [name, precision, offset, bytes] = layout{f, :};
    fseek(fid, offset, 'bof');
    ev.(name) = fread(fid, n, [precision '=>' precision], record - bytes);
    if strcmp(precision, 'uint8')
      ev.(name) = logical(ev.(name));
    end
  end
  fclose(fid);
end

function ev = fread_whole(path, layout, record, n)
  fid = fopen(path, 'r');
  data = fread(fid, [record, n], 'uint8=>uint8');
  fclose(fid);
  for f = 1:rows(layout)
    [name, precision, offset, bytes] = layout{f, :};
    if strcmp(precision, 'uint8')
      ev.(name) = data(offset + 1, :)' ~= 0;
    else
      ev.(name) = typecast(reshape(data(offset + 1:offset + bytes, :), [], 1), precision);
    end
  end
end

% The best of three runs; one run only when it takes over 10 s.
function best = best_of_three(fn)
  best = Inf;
  for run = 1:3
    tic;
    out = fn();
    best = min(best, toc);
    clear out;
    if best > 10
      return;
    end
  end
end
