function [failures, count] = doc_example_test(work)
  % The first session of docs/matlab.md: its code run in a fresh folder
  % prints the output the document shows below it.
  text = fileread(fullfile(getenv('QVDJNL_SOURCE_DIR'), 'docs', 'matlab.md'));
  section = regexp(text, '## A first session\n(.*?)\n## ', 'tokens', 'once');
  failures = {};
  count = 1;
  if isempty(section)
    failures{end + 1} = 'docs/matlab.md has no section "A first session"';
    return;
  end
  code = regexp(section{1}, '```matlab\n(.*?)```', 'tokens', 'once');
  shown = regexp(section{1}, '```text\n(.*?)```', 'tokens', 'once');
  if isempty(code) || isempty(shown)
    failures{end + 1} = 'the section lacks its matlab code or its text output';
    return;
  end
  here = pwd();
  cd(work);
  try
    printed = evalc(code{1});
  catch err
    printed = sprintf('raised %s: %s', err.identifier, err.message);
  end
  cd(here);
  if ~strcmp(printed, shown{1})
    failures{end + 1} = sprintf('the code prints\n%s\nthe document shows\n%s', printed, shown{1});
  end
end
