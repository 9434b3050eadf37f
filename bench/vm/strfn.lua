local s, n = "the quick brown fox jumps over the lazy dog", 0
local sub, find = string.sub, string.find
for i = 1, 2400000 do
  local k = i % 39 + 1
  local t = sub(s, k, k + 4)
  n = n + find(s, t, 1, true) + (find(s, "o", k, true) or 0)
  if sub(t, 1, 2) < sub(s, -(k % 7 + 1)) then n = n + 1 end
  if t == sub(s, 11, 15) then n = n + 2 end
end
print(n)
