-- Driven by lang_tests: Neovim's own LSP client, through the shipped
-- configuration, opens a program with a broken line, waits for its
-- diagnostic, then completes a system routine's name.  Writes what it saw
-- to KSLS_RESULT, one "key=value" a line, and quits.
local ksls_config = dofile(os.getenv('KSLS_CONFIG'))
ksls_config.setup({ cmd = { os.getenv('KSLS_BINARY') } })
local out = assert(io.open(os.getenv('KSLS_RESULT'), 'w'))
local function report(key, value) out:write(key .. '=' .. tostring(value) .. '\n') end

vim.cmd('edit ' .. os.getenv('KSLS_SOURCE'))
local buf = vim.api.nvim_get_current_buf()
report('filetype', vim.bo.filetype)

local got = vim.wait(10000, function() return #vim.diagnostic.get(buf) > 0 end, 50)
local diags = vim.diagnostic.get(buf)
report('diagnostics', #diags)
if got then
  report('line', diags[1].lnum)
  report('message', diags[1].message)
end

-- Completion at the end of "  MMI_PrintS" on line 3 (0-based 2).
local line = 2
local text = vim.api.nvim_buf_get_lines(buf, line, line + 1, false)[1]
local params = {
  textDocument = { uri = vim.uri_from_bufnr(buf) },
  position = { line = line, character = #text },
}
local answers = vim.lsp.buf_request_sync(buf, 'textDocument/completion', params, 5000) or {}
local labels = {}
for _, answer in pairs(answers) do
  local items = answer.result and (answer.result.items or answer.result) or {}
  for _, item in ipairs(items) do table.insert(labels, item.label) end
end
table.sort(labels)
report('completion', table.concat(labels, ','))
out:close()
vim.lsp.stop_client(ksls_config.client_id())
vim.wait(2000, function() return vim.lsp.get_client_by_id(ksls_config.client_id()) == nil end, 50)
vim.cmd('qa!')
