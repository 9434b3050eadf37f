local function move(p, dx, n)
  p.x = p.x + dx
  p.y = p.y + p.x % 3
  p.w = p.w + 0.5
  return n + 1
end
local ps = {}
for i = 1, 10 do ps[i] = {x = 0, y = 0, w = 0.0} end
local q = {x = 0, y = 0, w = 0.0}
local n = 0
for i = 1, 4400000 do
  n = move(ps[i % 10 + 1], i % 5, n)
  n = move(q, 1, n)
end
print(n)
print(ps[3].x + ps[7].y)
print(q.y)
print(math.floor(ps[1].w))
