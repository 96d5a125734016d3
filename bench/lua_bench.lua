-- Lua counterparts of the Oriel loop benchmarks.
--
--     lua5.4 lua_bench.lua CASE N REPS
--
-- CASE is one of scalar_loop, element_times2, fib, field_loop. Each case
-- times only its loop, REPS times with os.clock, and prints
-- "RESULT CASE best-seconds" and "CHECK value".

local function scalar_loop(n, reps)
  local best, s = math.huge, 0.0
  for _ = 1, reps do
    local t0 = os.clock()
    s = 0.0
    for i = 0, n - 1 do s = s + i * 0.5 end
    best = math.min(best, os.clock() - t0)
  end
  return best, s
end

local function element_times2(n, reps)
  local a, b = {}, {}
  for i = 0, n - 1 do a[i] = i + 0.0; b[i] = 0.0 end
  local best = math.huge
  for _ = 1, reps do
    local t0 = os.clock()
    for i = 0, n - 1 do b[i] = a[i] * 2 end
    best = math.min(best, os.clock() - t0)
  end
  return best, b[n - 1]
end

local function fib_of(n)
  if n < 2 then return n end
  return fib_of(n - 1) + fib_of(n - 2)
end

local function fib(n, reps)
  local best, f = math.huge, 0
  for _ = 1, reps do
    local t0 = os.clock()
    f = fib_of(n)
    best = math.min(best, os.clock() - t0)
  end
  return best, f
end

local function field_loop(n, reps)
  local st = {x = 0.0, y = 0}
  local best = math.huge
  for _ = 1, reps do
    local t0 = os.clock()
    st.x = 0.0
    for i = 0, n - 1 do st.x = st.x + 1.0 end
    best = math.min(best, os.clock() - t0)
  end
  return best, st.x
end

local cases = {scalar_loop = scalar_loop, element_times2 = element_times2,
               fib = fib, field_loop = field_loop}
local name, n, reps = arg[1], tonumber(arg[2]), tonumber(arg[3])
if not cases[name] or not n or not reps then
  io.stderr:write("usage: lua5.4 lua_bench.lua {scalar_loop,element_times2,fib,field_loop} N REPS\n")
  os.exit(1)
end
local best, check = cases[name](n, reps)
print(string.format("RESULT %s %.6f", name, best))
print(string.format("CHECK %.17g", check))
