-- wrk script for the REST benchmark: the same requests as the test tool's client, cycling the
-- keys 1..REST_KEYS of the default cache with "Content-Type: text/plain".
--   REST_METHOD  GET (default) or PUT
--   REST_KEYS    number of keys (default 1000)
--   REST_PATH    path of the default cache (default /infinispan-server-rest/rest/___defaultcache/)
--   REST_BODY    PUT body (default: the tool's 32-character value)
local method = os.getenv("REST_METHOD") or "GET"
local keys = tonumber(os.getenv("REST_KEYS") or "1000")
local path = os.getenv("REST_PATH") or "/infinispan-server-rest/rest/___defaultcache/"
local body = os.getenv("REST_BODY") or "/////wcAAABhAGIAYwBkAGUAZgBnAA=="
local headers = { ["Content-Type"] = "text/plain" }
local key = 0

function request()
   key = key % keys + 1
   if method == "PUT" then
      return wrk.format("PUT", path .. key, headers, body)
   end
   return wrk.format("GET", path .. key, headers)
end
