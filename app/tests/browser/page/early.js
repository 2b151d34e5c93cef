// Runs before the rest of the page, so it sees every blocked load.
window.violations = [];
document.addEventListener('securitypolicyviolation', function (e) {
  window.violations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
});
