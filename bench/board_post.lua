-- wrk script for the board's benchmark: each thread posts its own share of the daily games in
-- the file given after --, one after another, so that every post is a new game to verify and
-- commit; it counts the answers that are not 201.
local threads = {}

function setup(thread)
  thread:set("tid", #threads)
  table.insert(threads, thread)
end

function init(args)
  bodies = {}
  local n = 0
  local share = tonumber(args[2])
  for line in io.lines(args[1]) do
    if n % share == tid then bodies[#bodies + 1] = line end
    n = n + 1
  end
  at = 0
  other = 0
  codes = {}
end

function request()
  at = at % #bodies + 1
  return wrk.format("POST", "/api/games", {["Content-Type"] = "application/json"}, bodies[at])
end

function response(status)
  if status ~= 201 then
    other = other + 1
    codes[status] = (codes[status] or 0) + 1
  end
end

function done(summary, latency, requests)
  local total, seen = 0, {}
  for _, t in ipairs(threads) do
    total = total + t:get("other")
    for code, n in pairs(t:get("codes")) do seen[#seen + 1] = code .. " x" .. n end
  end
  io.write(string.format("answers other than 201: %d %s\n", total, table.concat(seen, ", ")))
end
