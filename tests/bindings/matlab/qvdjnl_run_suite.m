function code = qvdjnl_run_suite(name, work)
  % Runs the suite function NAME (each a table of cases that returns the
  % texts of its failures) in a fresh WORK folder, with the MEX files on
  % the path; prints every failure and "N passed, N failed"; 0 when all pass.
  addpath(getenv('QVDJNL_MATLAB_DIR'));
  if exist(work, 'dir')
    confirm_recursive_rmdir(false, 'local');
    rmdir(work, 's');
  end
  mkdir(work);
  try
    [failures, count] = feval(name, work);
  catch err
    failures = {sprintf('%s raised %s: %s', name, err.identifier, err.message)};
    count = 1;
  end
  for i = 1:numel(failures)
    fprintf('FAILED: %s\n', failures{i});
  end
  fprintf('%d passed, %d failed\n', count - numel(failures), numel(failures));
  code = double(~isempty(failures));
end
