local s, n = "", 0
for i = 1, 2600000 do
  local v = i % 100
  s = "k" .. " " .. v .. "|" .. string.sub(s, 1, 20)
  n = n + #s
end
print(n)
