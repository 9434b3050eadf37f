local a, s = {}, 0
for r = 1, 4000 do
  for i = 1, 10000 do a[i] = i * r end
  for i = 1, 10000 do s = s + a[i] % 13 end
end
print(s)
