local function step(a, b) return (a + b) % 1000000007 end
local a, b, t = 0, 1, 0
for i = 1, 17000000 do a = 0; b = 1; t = step(a, b) end
a, b = 0, 1
for i = 1, 12000000 do t = step(a, b); a = b; b = t end
print(b)
