local ps = {}
for i = 1, 100 do ps[i] = {x = 0.0, y = 0.0, n = 0} end
for r = 1, 150000 do
  for i = 1, 100 do
    local p = ps[i]
    p.x = p.x + 1.5
    p.y = p.y + p.x
    p.n = p.n + 1
  end
end
print(ps[100].n)
print(ps[50].y)
