local sin, cos, sqrt, atan, exp, log = math.sin, math.cos, math.sqrt, math.atan, math.exp, math.log
local s = 0.0
for i = 1, 3400000 do
  local x = i * 0.0001
  s = s + sin(x) * cos(x) + sqrt(x) / (1 + x) - atan(x) * 0.5 + exp(-x) - log(x + 1)
end
print(math.floor(s))
