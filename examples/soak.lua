-- Soak: 1000 AT/OK round trips, each timed, with the latency figures in the log.
-- wrenline --script examples/soak.lua

local rounds = 1000

step("1000 AT/OK round trips", function()
  send("ATE0")
  expect("OK\r\n", 2000)
  local times = {}
  for i = 1, rounds do
    local start = now_ms()
    send("AT")
    expect("OK\r\n", 2000)
    times[i] = now_ms() - start
  end
  table.sort(times)
  local function at(share) return times[math.max(1, math.ceil(share * rounds))] end
  log(string.format("soak: %d round trips, median %.3f ms, p99 %.3f ms, max %.3f ms",
                    rounds, at(0.5), at(0.99), times[rounds]))
  send("ATE1")
  expect("OK\r\n", 2000)
end)
