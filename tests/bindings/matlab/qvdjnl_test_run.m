function out = qvdjnl_test_run(varargin)
  % Runs a command (its words are quoted for the shell) and returns its
  % standard output; raises when it exits other than 0.
  words = cellfun(@(w) ['''' strrep(w, '''', '''\''''') ''''], varargin, 'UniformOutput', false);
  [status, out] = system(strjoin(words, ' '));
  if status ~= 0
    error('qvdjnl_test:command', '%s exited %d: %s', strjoin(varargin, ' '), status, out);
  end
end
