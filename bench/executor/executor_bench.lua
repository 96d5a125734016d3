-- Lua 5.4 counterparts of the executor benchmarks.
--
--     lua5.4 executor_bench.lua CASE N
--
-- Each loop runs inside a function on locals and is timed once with the
-- wall clock around the work alone. Lua has no sub-second wall clock of its
-- own, so the clock is read from date(1); the cost of one reading (measured
-- back to back) is taken off. Prints "RESULT seconds" and "CHECK value".

local function now()
  local p = io.popen("date +%s.%N")
  local t = tonumber(p:read("l"))
  p:close()
  return t
end

local function timed(work)
  local a = now()
  local b = now()
  local reading = b - a
  local t0 = now()
  local check = work()
  local t1 = now()
  return math.max(t1 - t0 - reading, 0), check
end

local cases = {}

function cases.scalar_double(n)
  return timed(function()
    local s = 0.0
    for i = 0, n - 1 do s = s + i * 0.5 end
    return s
  end)
end
cases.scalar_float = cases.scalar_double

function cases.if_mod(n)
  return timed(function()
    local c = 0
    for i = 0, n - 1 do if i % 3 == 0 then c = c + 1 end end
    return c
  end)
end

cases["while"] = function(n)
  return timed(function()
    local i = 0
    while i < n do i = i + 1 end
    return i
  end)
end

function cases.element(n)
  local a, b = {}, {}
  for i = 0, n - 1 do a[i] = i + 0.0; b[i] = 0.0 end
  return timed(function()
    for i = 0, n - 1 do b[i] = a[i] * 2 end
    return b[n - 1]
  end)
end

function cases.tag(n)
  local st = {x = 0.0, y = 0}
  return timed(function()
    for i = 0, n - 1 do st.x = st.x + 1.0 end
    return st.x
  end)
end

local function fib_of(n)
  if n < 2 then return n end
  return fib_of(n - 1) + fib_of(n - 2)
end

function cases.fib(n)
  return timed(function() return fib_of(n) end)
end

-- Lua has no keyword arguments: the same call with three positional ones.
local function keyword_target(alpha, beta, gamma) end

function cases.keyword_call(n)
  return timed(function()
    for i = 0, n - 1 do keyword_target(i, 2, 3) end
    return n
  end)
end

function cases.concat(n)
  local a, b, c = "abcdefgh", "ijklmnop", ""
  return timed(function()
    for i = 0, n - 1 do c = a .. b end
    return #c
  end)
end

local name, n = arg[1], tonumber(arg[2])
if not cases[name] or not n then
  io.stderr:write("usage: lua5.4 executor_bench.lua CASE N\n")
  os.exit(1)
end
local seconds, check = cases[name](n)
print(string.format("RESULT %.6f", seconds))
print(string.format("CHECK %s", tostring(check)))
