function [failures, count] = installed_test(work)
  % The binding as installed: `cmake --install` into a fresh prefix, the
  % installed MEX files found by path alone (they find the library beside
  % themselves), and the installed sources built by the command line
  % docs/matlab.md gives, each run in an Octave of its own.
  prefix = fullfile(work, 'prefix');
  qvdjnl_test_run(getenv('QVDJNL_CMAKE'), '--install', getenv('QVDJNL_BUILD_DIR'), '--prefix', prefix);
  log = fullfile(work, 'formula.djnl');
  qvdjnl_test_run(getenv('QVDJNL_TEST_LOGS'), 'write', log, '600');
  cases = {
    'the installed MEX files read a log', @() reads(fullfile(prefix, getenv('QVDJNL_LIBDIR'), 'qvdjnl', 'matlab'), log)
    'the installed sources build as the document says', @() built(work, prefix, log)
  };
  [failures, count] = qvdjnl_test_cases(cases);
end

% Reads the log in an Octave whose path has only folder for the binding.
function f = reads(folder, log)
  f = {};
  code = sprintf(['addpath(''%s''); ev = qvdjnl_read(''%s''); info = qvdjnl_info(''%s'');', ...
                  'printf(''%%d %%d %%s\\n'', numel(ev.time_ns), info.events, which(''qvdjnl_read''));'], folder, log, log);
  [status, out] = system(sprintf('env -u LD_LIBRARY_PATH %s --norc --quiet --no-history --eval "%s"', ...
                                 getenv('QVDJNL_OCTAVE'), code));
  want = sprintf('600 600 %s\n', fullfile(folder, 'qvdjnl_read.mex'));
  if status ~= 0 || ~strcmp(out, want)
    f{end + 1} = sprintf('%s: exit %d: %s', folder, status, out);
  end
end

function f = built(work, prefix, log)
  text = fileread(fullfile(getenv('QVDJNL_SOURCE_DIR'), 'docs', 'matlab.md'));
  line = regexp(text, '(mkoctfile --mex [^\n]*\\\n[^\n]*)', 'tokens', 'once');
  if isempty(line)
    f = {'docs/matlab.md gives no mkoctfile command line'};
    return;
  end
  command = strrep(strrep(line{1}, '<prefix>', prefix), sprintf('\\\n'), ' ');
  sources = fullfile(prefix, 'share', 'qvdjnl', 'bindings', 'matlab');
  out = fullfile(work, 'built');
  mkdir(out);
  for name = {'qvdjnl_read', 'qvdjnl_info'}
    this = strrep(command, 'qvdjnl_read.c', [name{1} '.c']);
    [status, text] = system(sprintf('cd ''%s'' && %s -o ''%s''', sources, this, fullfile(out, [name{1} '.mex'])));
    if status ~= 0
      f = {sprintf('%s failed: %s', this, text)};
      return;
    end
  end
  f = reads(out, log);
end
