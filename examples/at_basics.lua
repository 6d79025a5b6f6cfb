-- AT basics: the modem answers, says who it is, and has a usable signal.
-- wrenline --script examples/at_basics.lua [--port COM2:] [--report junit at.xml]

-- One command and its final answer; the text before OK comes back.
local function command(text, timeout)
  send(text)
  local answer = expect("(.-)\r\nOK\r\n", timeout or 2000)
  return answer
end

step("AT answers OK", function()
  command("AT")
end)

step("ATI names the modem", function()
  local answer = command("ATI")
  assert(answer:find("REVISION"), "no revision in: " .. answer)
  log("modem:", (answer:gsub("%s+", " ")))
end)

step("AT+CSQ gives a signal in range", function()
  send("AT+CSQ")
  local rssi, ber = expect("%+CSQ: (%d+),(%d+)", 2000)
  expect("OK\r\n", 2000)
  rssi = tonumber(rssi)
  -- 0..31 is a signal, 99 is none; a bench wants at least 10 (-93 dBm).
  assert(rssi ~= 99, "no signal (+CSQ: 99)")
  assert(rssi >= 10 and rssi <= 31, "signal out of range: " .. rssi)
  log(string.format("rssi %d (%d dBm), ber %s", rssi, -113 + 2 * rssi, ber))
end)

step("AT+CREG? is registered", function()
  send("AT+CREG?")
  local stat = expect("%+CREG: %d,(%d)", 2000)
  assert(stat == "1" or stat == "5", "not registered: stat " .. stat)
end)
