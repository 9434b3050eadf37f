local m = {}
for i = 1, 200 do
  local row = {}
  for j = 1, 200 do row[j] = 0 end
  m[i] = row
end
local s = 0
for r = 1, 350 do
  for i = 1, 200 do
    for j = 1, 200 do m[i][j] = (m[i][j] + i * j + r) % 1000 end
  end
  for j = 1, 200 do
    for i = 1, 200 do s = (s + m[i][j]) % 1000003 end
  end
end
print(s)
