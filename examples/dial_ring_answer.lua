-- Lines, ringing and calls: the modem's lines follow ours, an incoming call rings on
-- the RI line and is answered, a dialled call brings DCD up, and dropping DTR hangs up.
-- wrenline --script examples/dial_ring_answer.lua

step("DSR follows DTR, CTS follows RTS", function()
  dtr(false)
  wait_line("DSR", false, 1000)
  dtr(true)
  wait_line("DSR", true, 1000)
  rts(false)
  wait_line("CTS", false, 1000)
  rts(true)
  wait_line("CTS", true, 1000)
end, {fatal = true})

step("an incoming call rings on RI and is answered", function()
  send("AT+WRING")
  expect("OK\r\n", 2000)
  -- RI rises with the ring; the line reports the ring when the pulse ends.
  wait_line("RING", true, 2000)
  expect("RING", 2000)
  wait_event("RING", 3000)
  send("ATA")
  expect("OK\r\n", 2000)
  wait_line("RLSD", true, 1000)
end)

step("dropping DTR hangs the call up", function()
  dtr(false)
  expect("NO CARRIER", 2000)
  wait_line("RLSD", false, 1000)
  dtr(true)
  wait_line("DSR", true, 1000)
end)

step("a voice call connects and ATH ends it", function()
  send("ATD+4915420323751;")
  expect("OK\r\n", 2000)
  wait_line("RLSD", true, 1000)
  send("ATH")
  expect("OK\r\n", 2000)
  wait_line("RLSD", false, 1000)
end)
