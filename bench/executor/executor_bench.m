% Octave counterparts of the executor benchmarks (loop cases only):
%   executor_bench(CASE, N) prints "RESULT seconds" (tic/toc, wall clock).
function executor_bench(name, n)
  switch name
    case {'scalar_double', 'scalar_float'}
      tic; s = 0; for i = 0:n-1, s = s + i * 0.5; end; t = toc; c = s;
    case 'if_mod'
      tic; c = 0; for i = 0:n-1, if mod(i, 3) == 0, c = c + 1; end; end; t = toc;
    case 'while'
      tic; i = 0; while i < n, i = i + 1; end; t = toc; c = i;
    case 'element'
      a = 0:n-1; b = zeros(1, n);
      tic; for i = 1:n, b(i) = a(i) * 2; end; t = toc; c = b(n);
    case 'tag'
      st.x = 0; st.y = 0;
      tic; for i = 1:n, st.x = st.x + 1; end; t = toc; c = st.x;
    case 'fib'
      tic; c = fib_of(n); t = toc;
    case 'keyword_call'
      tic; for i = 1:n, keyword_target('alpha', i, 'beta', 2, 'gamma', 3); end; t = toc; c = n;
    case 'concat'
      a = 'abcdefgh'; b = 'ijklmnop';
      tic; for i = 1:n, c = [a b]; end; t = toc; c = numel(c);
    otherwise
      return;
  end
  printf('RESULT %.6f\nCHECK %g\n', t, c);
end

function f = fib_of(n)
  if n < 2, f = n; else f = fib_of(n - 1) + fib_of(n - 2); end
end

function keyword_target(varargin)
end
