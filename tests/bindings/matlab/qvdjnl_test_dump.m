function failures = qvdjnl_test_dump(ev, path, first)
  % Compares the events ev with what `djnl dump --format csv` gives for the
  % log at path, from its event FIRST (1-based) on, field by field: the
  % integers as exact decimal text, the flags as true/false, the doubles by
  % their bits (NaN as NaN, -0 kept). Returns the mismatches.
  if nargin < 3
    first = 1;
  end
  n = numel(ev.time_ns);
  text = qvdjnl_test_run(getenv('QVDJNL_DJNL'), 'dump', path, '--format', 'csv', '--from', ...
                         sprintf('%d', first - 1), '--count', sprintf('%d', n));
  lines = strsplit(strtrim(text), "\n");
  header = strsplit(lines{1}, ',');
  failures = {};
  if numel(lines) - 1 ~= n
    failures{end + 1} = sprintf('%s: %d events read, djnl dump gives %d', path, n, numel(lines) - 1);
    return;
  end
  cells = cellfun(@(l) strsplit(l, ',', 'CollapseDelimiters', false), lines(2:end), 'UniformOutput', false);
  cells = vertcat(cells{:});
  names = fieldnames(ev);
  for f = 1:numel(names)
    name = names{f};
    column = find(strcmp(header, name));
    if isempty(column)
      failures{end + 1} = sprintf('djnl dump has no column %s', name);
      continue;
    end
    values = ev.(name);
    dumped = cells(:, column);
    for i = 1:n
      if islogical(values)
        same = strcmp(dumped{i}, ifelse(values(i), 'true', 'false'));
      elseif isinteger(values)
        same = strcmp(dumped{i}, sprintf('%d', values(i)));
      else
        same = same_double(values(i), dumped{i});
      end
      if ~same
        failures{end + 1} = sprintf('%s: event %d, %s: read %s, djnl dump gives %s', path, first + i - 1, ...
                                    name, num2str(values(i), 17), dumped{i});
        break;
      end
    end
  end
end

function s = ifelse(c, a, b)
  if c
    s = a;
  else
    s = b;
  end
end

function same = same_double(value, text)
  switch text
    case 'NaN'
      same = isnan(value);
    case 'Infinity'
      same = value == Inf;
    case '-Infinity'
      same = value == -Inf;
    otherwise
      parsed = str2double(text);
      same = ~isnan(parsed) && typecast(parsed, 'uint64') == typecast(value, 'uint64');
  end
end
