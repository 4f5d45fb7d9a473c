function [failures, count] = qvdjnl_test_cases(cases)
  % Runs a table of cases, {name, @case} a row, each returning the texts of
  % its failures (a cell row); a case that raises fails with the error.
  failures = {};
  for i = 1:rows(cases)
    try
      found = cases{i, 2}();
    catch err
      found = {sprintf('raised %s: %s', err.identifier, err.message)};
    end
    failures = [failures, cellfun(@(f) [cases{i, 1} ': ' f], found, 'UniformOutput', false)];
  end
  count = rows(cases);
end
